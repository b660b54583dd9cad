#!/usr/bin/env bash
# TWINFOLD benchmark: the release program beside the floor (bench/floor.cc),
# rsync -t and cp, every pair of figures measured in the same run on data made
# here in a scratch directory. Prints a markdown table on standard output and
# its progress on standard error. Usage: bench/run.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build-bench
TOOLS=$BUILD/bench-tools
PROG=$BUILD/twinfold

SIZES=(1000 10000 100000)
declare -A REPS=([1000]=9 [10000]=5 [100000]=5)
CHANGED_PAIRS=10000
CHANGED_EVERY=10  # every 10th pair changed: 10%
CHANGED_REPS=5
BIG_MIB=1024
BIG_REPS=3
MARK=TWINFOLD-BENCH-END  # written after each pane run: all output before it has arrived
DEADLINE=300             # seconds one run may take before the benchmark gives up

SCRATCH=
SOCKET=
NOTES=()

log() { printf "[%4ds] %s\n" "$SECONDS" "$*" >&2; }
note() { NOTES+=("$*"); log "note: $*"; }
die() {
  log "bench: $*"
  exit 1
}

t() { tmux -L "$SOCKET" -f /dev/null "$@"; }
stop_tmux() {
  [ -n "$SOCKET" ] || return 0
  t kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCKET"
  SOCKET=
}
cleanup() {
  stop_tmux
  if [ -n "$SCRATCH" ]; then rm -rf "$SCRATCH"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

APT_READY=0
apt_install() {
  [ "$(id -u)" = 0 ] || return 1
  if [ "$APT_READY" = 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || return 1
    APT_READY=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null 2>&1
}

# ---- numbers ---------------------------------------------------------------
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
maximum() { printf '%s\n' "$@" | sort -n | tail -n 1; }
minimum() { printf '%s\n' "$@" | sort -n | head -n 1; }
calc() { awk "BEGIN {print ($*)}"; }
ms() { awk -v x="$1" 'BEGIN {printf "%.1f ms", x / 1e6}'; }
us_per() { awk -v x="$1" -v n="$2" 'BEGIN {printf "%.2f µs", x / n / 1e3}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.2f MiB", k / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f×", a / b}'; }
rate() { awk -v ns="$1" -v m="$BIG_MIB" 'BEGIN {printf "%.0f MiB/s", m / (ns / 1e9)}'; }
grouped() { printf '%s' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\| \)/\1 \2\3/' -e 'ta'; }
yes_no() { if [ "$(calc "($1) ? 1 : 0")" = 1 ]; then echo yes; else echo "**no**"; fi; }

# ---- runs ------------------------------------------------------------------
RUN_ID=0
WALL=0 RSS=0 CODE=0 BYTES=0 PANE_SIZE=

# direct DIR CMD ARG...: CMD run in DIR with no terminal; sets WALL (ns), RSS (KiB), CODE.
direct() {
  local dir=$1
  shift
  RUN_ID=$((RUN_ID + 1))
  local res=$SCRATCH/run$RUN_ID.res
  (cd "$dir" && "$TOOLS/measure" "$res" "$@" </dev/null >/dev/null 2>&1) || true
  [ -s "$res" ] || die "no result from $*"
  read -r WALL RSS CODE <"$res"
  rm -f "$res"
  [ "$CODE" = 0 ] || die "$* exited with $CODE"
}

# pane DIR CONTROL: the program on CONTROL in DIR inside an 80x25 tmux pane,
# keys "\n\n" on its standard input; sets WALL, RSS, CODE and BYTES, the
# bytes the pane's terminal received from it.
pane() {
  local dir=$1 control=$2
  RUN_ID=$((RUN_ID + 1))
  local tag=$SCRATCH/run$RUN_ID
  printf '\n\n' >"$tag.keys"
  local cmd
  cmd=$(printf 'while [ ! -e %q ]; do sleep 0.01; done; cd %q && %q %q %q %q <%q; printf %%s %q' \
    "$tag.go" "$dir" "$TOOLS/measure" "$tag.res" "$PROG" "$control" "$tag.keys" "$MARK")
  SOCKET=twinfold-bench-$$-$RUN_ID
  t start-server \; set -g remain-on-exit on \; set -g remain-on-exit-format '' \; \
    set -g default-shell /bin/sh \; new-session -d -s bench -x 80 -y 25 "$cmd"
  # The pane waits for the go file, so the pipe sees every byte from the first.
  t pipe-pane -O -t bench "cat > '$tag.tty'"
  PANE_SIZE=$(t display -p -t bench '#{pane_width}x#{pane_height}')
  : >"$tag.go"
  local until=$((SECONDS + DEADLINE))
  while ! { [ -e "$tag.res" ] && [ "$(tail -c ${#MARK} "$tag.tty" 2>/dev/null)" = "$MARK" ]; }; do
    [ $SECONDS -lt $until ] || die "a run in the pane did not end within ${DEADLINE}s"
    sleep 0.01
  done
  stop_tmux
  read -r WALL RSS CODE <"$tag.res"
  BYTES=$(($(stat -c %s "$tag.tty") - ${#MARK}))
  rm -f "$tag".*
}

# settle DIR CONTROL: one unattended run, without a terminal, to record the pairs.
settle() {
  (cd "$1" && printf '\n\n' | setsid -w "$PROG" "$2" >/dev/null 2>&1) ||
    die "the settling run on $1/$2 failed (exit $?)"
}

# ---- setup -----------------------------------------------------------------
command -v tmux >/dev/null || apt_install tmux || die "tmux is needed and could not be installed"
log "building the release program in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWINFOLD_TESTS=OFF >&2
cmake --build "$BUILD" >&2
mkdir -p "$TOOLS"
for tool in floor measure makedata; do
  "${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra -Wpedantic -I"$BUILD/include-roots/platform" \
    "$ROOT/bench/$tool.cc" "$BUILD/libtwinfold_platform.a" -o "$TOOLS/$tool"
done
HAVE_RSYNC=1
if ! command -v rsync >/dev/null; then
  log "installing rsync"
  apt_install rsync || HAVE_RSYNC=0
  command -v rsync >/dev/null || HAVE_RSYNC=0
  [ "$HAVE_RSYNC" = 1 ] || note "rsync is not installed and could not be installed (no network?): its row is left out."
fi

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/twinfold-bench.XXXXXX")
MAKE=$TOOLS/makedata
FLOOR=$TOOLS/floor

# ---- 1. in-step runs ---------------------------------------------------------
declare -A TW_WALL FL_WALL TW_RSS FL_RSS TW_BYTES
for n in "${SIZES[@]}"; do
  dir=$SCRATCH/instep-$n
  mkdir "$dir"
  log "in step, $n pairs: making the files"
  (cd "$dir" && "$MAKE" pairs "$n" pairs.txt)
  settle "$dir" pairs.txt
  cp "$dir/pairs.txt" "$dir/settled.txt"
  tw=() fl=() twr=() flr=() twb=()
  for ((r = 1; r <= REPS[$n]; r++)); do
    # Which goes first alternates, so that neither always finds the caches as the other left them.
    for who in $( ((r % 2)) && echo floor twinfold || echo twinfold floor); do
      sync
      if [ "$who" = floor ]; then
        direct "$dir" "$FLOOR" pairs.txt
        fl+=("$WALL") flr+=("$RSS")
      else
        pane "$dir" pairs.txt
        [ "$CODE" = 0 ] || note "in step, $n pairs: the program exited with $CODE, not 0."
        tw+=("$WALL") twr+=("$RSS") twb+=("$BYTES")
      fi
      cmp -s "$dir/pairs.txt" "$dir/settled.txt" ||
        note "in step, $n pairs: the control file after $who differs from the settling run's."
    done
    log "  run $r: twinfold $(ms "${tw[-1]}"), floor $(ms "${fl[-1]}"), ${twb[-1]} bytes to the terminal"
  done
  TW_WALL[$n]=$(median "${tw[@]}") FL_WALL[$n]=$(median "${fl[@]}")
  TW_RSS[$n]=$(maximum "${twr[@]}") FL_RSS[$n]=$(maximum "${flr[@]}")
  TW_BYTES[$n]=$(maximum "${twb[@]}")
  rm -rf "$dir"
done

# ---- 2. 10% changed ------------------------------------------------------------
CH_TOOLS=(twinfold floor floor-sync)
[ "$HAVE_RSYNC" = 1 ] && CH_TOOLS+=(rsync)
# Older rsync has no --fsync; its like-for-like row is then left out.
[ "$HAVE_RSYNC" = 1 ] && rsync --help 2>/dev/null | grep -- --fsync >/dev/null && CH_TOOLS+=(rsync-sync)
declare -A CH_RUNS
dir=$SCRATCH/changed
mkdir "$dir"
log "changed pairs: making the files"
(cd "$dir" && "$MAKE" pairs "$CHANGED_PAIRS" pairs.txt)
settle "$dir" pairs.txt
cp "$dir/pairs.txt" "$dir/settled.txt"
changed=$((CHANGED_PAIRS / CHANGED_EVERY))
for ((r = 1; r <= CHANGED_REPS; r++)); do
  for tool in "${CH_TOOLS[@]}"; do
    # The same start for every tool: the changed pairs and the control file made again.
    (cd "$dir" && "$MAKE" reset "$CHANGED_PAIRS" "$CHANGED_EVERY")
    cp "$dir/settled.txt" "$dir/pairs.txt"
    [ "$(cd "$dir" && "$MAKE" differ "$CHANGED_PAIRS")" = "$changed" ] ||
      die "the changed pairs could not be made again"
    sync
    case $tool in
      twinfold)
        pane "$dir" pairs.txt
        [ "$CODE" = 0 ] || note "changed pairs: the program exited with $CODE, not 0."
        ;;
      floor) direct "$dir" "$FLOOR" --copy pairs.txt ;;
      floor-sync) direct "$dir" "$FLOOR" --copy --sync pairs.txt ;;
      rsync) direct "$dir" rsync -rt b/ a/ ;;
      rsync-sync) direct "$dir" rsync -rt --fsync b/ a/ ;;
    esac
    left=$(cd "$dir" && "$MAKE" differ "$CHANGED_PAIRS")
    [ "$left" = 0 ] || note "changed pairs: after $tool $left pairs still differ in bytes or stamps."
    CH_RUNS[$tool]+="$WALL "
    log "changed pairs, run $r: $tool $(ms "$WALL")"
  done
done
rm -rf "$dir"
declare -A CH_WALL
for tool in "${CH_TOOLS[@]}"; do
  # shellcheck disable=SC2086  # the list is numbers separated by spaces
  CH_WALL[$tool]=$(median ${CH_RUNS[$tool]})
done

# ---- 3. one 1 GiB copy ---------------------------------------------------------
dir=$SCRATCH/big
mkdir "$dir"
log "making a $BIG_MIB MiB file"
(cd "$dir" && "$MAKE" big src "$BIG_MIB")
cat "$dir/src" >/dev/null
BIG_TOOLS=(twinfold cp cp-sync floor floor-sync)
declare -A BIG_RUNS
BIG_RSS=0
for ((r = 1; r <= BIG_REPS; r++)); do
  for tool in "${BIG_TOOLS[@]}"; do
    rm -f "$dir/dst"
    printf 'src dst\n' >"$dir/big.txt"
    sync
    case $tool in
      twinfold)
        pane "$dir" big.txt
        [ "$CODE" = 0 ] || note "1 GiB copy: the program exited with $CODE, not 0."
        BIG_RSS=$(maximum "$BIG_RSS" "$RSS")
        ;;
      cp) direct "$dir" cp --preserve=timestamps src dst ;;
      cp-sync) direct "$dir" sh -c 'cp --preserve=timestamps src dst && sync --data dst' ;;
      floor) direct "$dir" "$FLOOR" --copy big.txt ;;
      floor-sync) direct "$dir" "$FLOOR" --copy --sync big.txt ;;
    esac
    if [ "$(stat -c %s "$dir/dst" 2>/dev/null)" != "$(stat -c %s "$dir/src")" ] ||
      [ "$(stat -c %Y "$dir/dst")" != "$(stat -c %Y "$dir/src")" ] ||
      { [ "$r" = 1 ] && ! cmp -s "$dir/src" "$dir/dst"; }; then
      note "1 GiB copy: after $tool the copy differs from its source in bytes, size or stamp."
    fi
    BIG_RUNS[$tool]+="$WALL "
    log "$BIG_MIB MiB copy, run $r: $tool $(ms "$WALL") ($(rate "$WALL"))"
  done
done
rm -rf "$dir"
declare -A BIG_WALL
for tool in "${BIG_TOOLS[@]}"; do
  # shellcheck disable=SC2086
  BIG_WALL[$tool]=$(median ${BIG_RUNS[$tool]})
done

# ---- the table -------------------------------------------------------------------
per() { calc "${TW_WALL[$1]} / $1"; }
fl_per() { calc "${FL_WALL[$1]} / $1"; }
big=100000
rss_all=("${TW_RSS[@]}")
rss_max=$(maximum "${rss_all[@]}")
rss_spread=$(calc "$rss_max - $(minimum "${rss_all[@]}")")
cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
commit=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit with local changes"
fi

{
  echo "### TWINFOLD benchmark, $(date '+%Y-%m-%d %H:%M %Z')"
  echo
  echo "$(nproc) cores ($cpu), Linux $(uname -r), scratch on $(df --output=fstype "$SCRATCH" | tail -n 1),"
  echo "commit $commit. Program runs in a ${PANE_SIZE:-80x25} tmux pane, keys on standard input."
  echo "Wall times are medians (in step: ${REPS[1000]}/${REPS[10000]}/${REPS[100000]} runs;"
  echo "changed: $CHANGED_REPS; copy: $BIG_REPS); peak memory and terminal bytes the largest of the runs."
  echo
  echo "| # | measure | TWINFOLD | reference | TWINFOLD ÷ ref | target | met |"
  echo "|---|---|---|---|---|---|---|"
  for n in "${SIZES[@]}"; do
    label="in step, $(grouped "$n") pairs"
    target=— met=—
    if [ "$n" = "$big" ]; then
      target="≤ 1.5× floor"
      met=$(yes_no "${TW_WALL[$n]} <= 1.5 * ${FL_WALL[$n]}")
    fi
    echo "| 1 | $label: wall time | $(ms "${TW_WALL[$n]}") | floor $(ms "${FL_WALL[$n]}") | $(ratio "${TW_WALL[$n]}" "${FL_WALL[$n]}") | $target | $met |"
    echo "| 1 | $label: time per pair | $(us_per "${TW_WALL[$n]}" "$n") | floor $(us_per "${FL_WALL[$n]}" "$n") | $(ratio "${TW_WALL[$n]}" "${FL_WALL[$n]}") | | |"
    echo "| 1 | $label: peak memory | $(mib "${TW_RSS[$n]}") | floor $(mib "${FL_RSS[$n]}") | $(ratio "${TW_RSS[$n]}" "${FL_RSS[$n]}") | < 8 MiB | $(yes_no "${TW_RSS[$n]} < 8192") |"
    target=— met=—
    if [ "$n" = "$big" ]; then
      target="< 1 MB"
      met=$(yes_no "${TW_BYTES[$n]} < 1000000")
    fi
    echo "| 1 | $label: bytes to the terminal | $(grouped "${TW_BYTES[$n]}") B | floor 0 B (no screen) | — | $target | $met |"
  done
  ch=${CH_WALL[twinfold]}
  label="$(grouped "$CHANGED_PAIRS") pairs, $((100 / CHANGED_EVERY))% changed"
  echo "| 2 | $label: wall time | $(ms "$ch") | floor, copies in place $(ms "${CH_WALL[floor]}") | $(ratio "$ch" "${CH_WALL[floor]}") | — | — |"
  echo "| 2 | $label: wall time | $(ms "$ch") | floor, copies in place + fdatasync each $(ms "${CH_WALL[floor-sync]}") | $(ratio "$ch" "${CH_WALL[floor-sync]}") | — | — |"
  if [ "$HAVE_RSYNC" = 1 ]; then
    echo "| 2 | $label: wall time | $(ms "$ch") | \`rsync -rt b/ a/\` $(ms "${CH_WALL[rsync]}") | $(ratio "$ch" "${CH_WALL[rsync]}") | — | — |"
  else
    echo "| 2 | $label: wall time | $(ms "$ch") | rsync: not installed | — | — | — |"
  fi
  if [ -n "${CH_WALL[rsync-sync]:-}" ]; then
    echo "| 2 | $label: wall time | $(ms "$ch") | \`rsync -rt --fsync b/ a/\` $(ms "${CH_WALL[rsync-sync]}") | $(ratio "$ch" "${CH_WALL[rsync-sync]}") | — | — |"
  fi
  bw=${BIG_WALL[twinfold]}
  label="copy of one $BIG_MIB MiB file (page-cached)"
  echo "| 3 | $label | $(rate "$bw") ($(ms "$bw")) | \`cp --preserve=timestamps\` $(rate "${BIG_WALL[cp]}") ($(ms "${BIG_WALL[cp]}")) | $(ratio "$bw" "${BIG_WALL[cp]}") time | ≤ 1.2× cp | $(yes_no "$bw <= 1.2 * ${BIG_WALL[cp]}") |"
  echo "| 3 | $label | $(rate "$bw") | \`cp\` then \`sync --data\` on the copy $(rate "${BIG_WALL[cp-sync]}") | $(ratio "$bw" "${BIG_WALL[cp-sync]}") time | — | — |"
  echo "| 3 | $label | $(rate "$bw") | floor, 16384-byte read/write loop $(rate "${BIG_WALL[floor]}") | $(ratio "$bw" "${BIG_WALL[floor]}") time | — | — |"
  echo "| 3 | $label | $(rate "$bw") | floor, 16384-byte loop + fdatasync $(rate "${BIG_WALL[floor-sync]}") | $(ratio "$bw" "${BIG_WALL[floor-sync]}") time | — | — |"
  echo "| 3 | $label: peak memory | $(mib "$BIG_RSS") | in-step runs up to $(mib "$rss_max") | — | < 8 MiB | $(yes_no "$BIG_RSS < 8192") |"
  growth="$(us_per "${TW_WALL[1000]}" 1000) / $(us_per "${TW_WALL[10000]}" 10000) / $(us_per "${TW_WALL[100000]}" 100000)"
  fl_growth="$(us_per "${FL_WALL[1000]}" 1000) / $(us_per "${FL_WALL[10000]}" 10000) / $(us_per "${FL_WALL[100000]}" 100000)"
  flat="$(per 100000) <= 1.25 * $(per 10000) && $(per 10000) <= 1.25 * $(per 1000)"
  echo "| 4 | time per pair at 1 000 / 10 000 / 100 000 | $growth | floor $fl_growth | $(ratio "$(per 100000)" "$(per 1000)") 100k vs 1k | flat (no step up > 1.25×) | $(yes_no "$flat") |"
  m1=$(calc "(${TW_WALL[10000]} - ${TW_WALL[1000]}) / 9000")
  m2=$(calc "(${TW_WALL[100000]} - ${TW_WALL[10000]}) / 90000")
  f1=$(calc "(${FL_WALL[10000]} - ${FL_WALL[1000]}) / 9000")
  f2=$(calc "(${FL_WALL[100000]} - ${FL_WALL[10000]}) / 90000")
  echo "| 4 | added time per added pair, 1k→10k / 10k→100k | $(us_per "$m1" 1) / $(us_per "$m2" 1) | floor $(us_per "$f1" 1) / $(us_per "$f2" 1) | $(ratio "$m2" "$f2") 10k→100k | — | — |"
  echo "| 4 | peak memory at 1k / 10k / 100k | $(mib "${TW_RSS[1000]}") / $(mib "${TW_RSS[10000]}") / $(mib "${TW_RSS[100000]}") | spread $(mib "$rss_spread") | — | independent of N (spread ≤ 0.25 MiB) | $(yes_no "$rss_spread <= 256") |"
  echo
  echo "Floor: bench/floor.cc, per pair open + fstat + close of both files, the settled line"
  echo "formatted, the work file written with CR LF, synced and renamed over the control file; it"
  echo "draws nothing. Its control file is checked to be byte for byte the program's."
  echo "The program copies through a temporary file that it fdatasyncs before the rename; cp, plain"
  echo "rsync and the plain floor do not sync, so the rows with a sync are the like-for-like ones."
  if [ ${#NOTES[@]} -gt 0 ]; then
    echo
    for n in "${NOTES[@]}"; do echo "- $n"; done
  fi
}
