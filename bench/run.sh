#!/usr/bin/env bash
# TWINFOLD benchmark: the release program beside an open-based floor
# (bench/floor.cc) and the tools a user would pick instead: rsync, unison and
# cp, locally and with one side on a slow share (faultfs), every pair of
# figures measured in the same run on data made here in a scratch directory.
# Prints a markdown table on standard output and its progress on standard
# error. Usage: bench/run.sh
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
BIG_REPS=5
PEER_PAIRS=100000           # the in-step size at which rsync and unison run beside it
SHARE_PAIRS=2000
SHARE_REPS=5
# The share's settings: microseconds each call waits, then FUSE options beyond the timeouts.
SHARE_SETUPS=("1000" "200" "1000 max_threads=64")
SMALL_PAIRS=1000            # changed files copied durably, each of SMALL_BYTES
SMALL_BYTES=10240
SMALL_REPS=5
MARK=TWINFOLD-BENCH-END  # written after each pane run: all output before it has arrived
DEADLINE=300             # seconds one run may take before the benchmark gives up

SCRATCH=
SOCKET=
NOTES=()
MOUNTED=    # the share's mount point while faultfs serves it
MOUNT_PID=  # faultfs's process
SECTION=    # the part being measured: the load average is recorded under it
SECTIONS=() # the parts in the order they ran
declare -A LOADS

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
  unmount_share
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
ms_per_call() { awk -v us="$1" 'BEGIN {printf "%g ms", us / 1000}'; }
faster() { awk -v a="$1" -v b="$2" 'BEGIN {printf (a < b) ? "%.2f× (%.2f× faster)" : "%.2f× (not faster)", a / b, b / a}'; }
rate() { awk -v ns="$1" -v m="$BIG_MIB" 'BEGIN {printf "%.0f MiB/s", m / (ns / 1e9)}'; }
grouped() { printf '%s' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\| \)/\1 \2\3/' -e 'ta'; }
yes_no() { if [ "$(calc "($1) ? 1 : 0")" = 1 ]; then echo yes; else echo "**no**"; fi; }

load1() { cut -d ' ' -f 1 /proc/loadavg; }
section() {
  SECTION=$1
  SECTIONS+=("$1")
}
# rotated R WORD...: the words from the (R mod count)-th on, then those before it.
rotated() {
  local r=$1
  shift
  local n=$#
  local words=("$@") i
  for ((i = 0; i < n; i++)); do printf '%s ' "${words[(i + r) % n]}"; done
}

# ---- runs ------------------------------------------------------------------
RUN_ID=0
WALL=0 RSS=0 CODE=0 BYTES=0 PANE_SIZE=

# direct DIR CMD ARG...: CMD run in DIR with no terminal; sets WALL (ns), RSS (KiB), CODE.
direct() {
  local dir=$1
  shift
  RUN_ID=$((RUN_ID + 1))
  local res=$SCRATCH/run$RUN_ID.res
  LOADS[$SECTION]+="$(load1) "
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
  LOADS[$SECTION]+="$(load1) "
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

# same_status: the fingerprint of every pair file's status, as after settling.
same_status() { [ "$(cd "$1" && "$MAKE" fingerprint "$2")" = "$3" ]; }

# in_step_run TOOL DIR N SETTLED PRINT SIDE: one timed in-step run of TOOL
# over the N pairs a/ and SIDE/ in DIR, then the checks that it changed
# nothing: the control file is SETTLED, the files' status still PRINT.
in_step_run() {
  local tool=$1 dir=$2 n=$3 settled=$4 print=$5 side=$6
  sync
  case $tool in
    twinfold)
      pane "$dir" pairs.txt
      [ "$CODE" = 0 ] || note "in step, $n pairs: the program exited with $CODE, not 0."
      ;;
    floor) direct "$dir" "$FLOOR" pairs.txt ;;
    rsync) direct "$dir" rsync -a "$side/" a/ ;;
    unison) direct "$dir" unison "$dir/a" "$dir/$side" "${UNISON_FLAGS[@]}" ;;
  esac
  cmp -s "$dir/pairs.txt" "$settled" ||
    note "in step, $n pairs ($SECTION): the control file after $tool differs from the settling run's."
  same_status "$dir" "$n" "$print" ||
    note "in step, $n pairs ($SECTION): $tool changed a file (its inode, size or times)."
}

# mount_share SOURCE MOUNT_POINT LATENCY_US [FUSE-OPTIONS]: faultfs serving
# SOURCE at MOUNT_POINT; false when it did not mount within 10 s.
mount_share() {
  local source=$1 mnt=$2 latency=$3 extra=${4:+,$4}
  "$FAULTFS" "$source" "$mnt" -f "--latency-us=$latency" \
    -o "attr_timeout=0,entry_timeout=0$extra" >"$SCRATCH/faultfs.log" 2>&1 &
  MOUNT_PID=$!
  local until=$((SECONDS + 10))
  while [ $SECONDS -lt $until ]; do
    if [ "$(stat -c %d "$mnt")" != "$(stat -c %d "$mnt/..")" ]; then
      MOUNTED=$mnt
      return 0
    fi
    kill -0 "$MOUNT_PID" 2>/dev/null || break
    sleep 0.05
  done
  log "faultfs did not mount $mnt: $(cat "$SCRATCH/faultfs.log")"
  kill "$MOUNT_PID" 2>/dev/null || true
  MOUNT_PID=
  return 1
}
unmount_share() {
  if [ -n "$MOUNTED" ]; then
    # One still busy is detached, so that faultfs ends and the wait below returns.
    umount "$MOUNTED" 2>/dev/null || fusermount3 -u "$MOUNTED" 2>/dev/null ||
      umount -l "$MOUNTED" 2>/dev/null || fusermount3 -uz "$MOUNTED" 2>/dev/null || true
    MOUNTED=
  fi
  if [ -n "$MOUNT_PID" ]; then
    for _ in $(seq 50); do kill -0 "$MOUNT_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$MOUNT_PID" 2>/dev/null || true
    wait "$MOUNT_PID" 2>/dev/null || true
    MOUNT_PID=
  fi
}

# makedata's stamps as local time: the first one, and the one a changed file gets.
INITIAL=$(date -d @1709287200 '+%Y-%m-%d %H:%M:%S')
LATER=$(date -d @1709290800 '+%Y-%m-%d %H:%M:%S')

# expect_control FILE N CHANGED: FILE holds N settled lines, CHANGED of them with the later stamp.
expect_control() {
  local lines later initial
  lines=$(wc -l <"$1")
  later=$(grep -cE -- " $LATER +[0-9]+"$'\r$' "$1" || true)
  initial=$(grep -cE -- " $INITIAL +[0-9]+"$'\r$' "$1" || true)
  [ "$lines" = "$2" ] && [ "$later" = "$3" ] && [ "$initial" = "$(($2 - $3))" ]
}

# copy_run TOOL DIR N EVERY [BYTES]: every EVERY-th of the N pairs in DIR
# made again as changed (files of BYTES when given), TOOL timed copying them,
# then the checks: every pair equal, and the program's control file settled.
copy_run() {
  local tool=$1 dir=$2 n=$3 every=$4 bytes=${5:-}
  local changed=$(((n + every - 1) / every)) left
  # shellcheck disable=SC2086  # no BYTES: no argument
  (cd "$dir" && "$MAKE" reset "$n" "$every" $bytes)
  cp "$dir/settled.txt" "$dir/pairs.txt"
  [ "$(cd "$dir" && "$MAKE" differ "$n")" = "$changed" ] ||
    die "the changed pairs could not be made again"
  sync
  case $tool in
    twinfold)
      pane "$dir" pairs.txt
      [ "$CODE" = 0 ] || note "$SECTION: the program exited with $CODE, not 0."
      expect_control "$dir/pairs.txt" "$n" "$changed" ||
        note "$SECTION: the control file after the program is not $n settled lines, $changed of them at $LATER."
      ;;
    floor) direct "$dir" "$FLOOR" --copy pairs.txt ;;
    floor-sync) direct "$dir" "$FLOOR" --copy --sync pairs.txt ;;
    rsync) direct "$dir" rsync -rt b/ a/ ;;
    rsync-sync) direct "$dir" rsync -rt --fsync b/ a/ ;;
    rsync-a-sync) direct "$dir" rsync -a --fsync b/ a/ ;;
  esac
  left=$(cd "$dir" && "$MAKE" differ "$n")
  [ "$left" = 0 ] || note "$SECTION: after $tool $left pairs still differ in bytes or stamps."
}

# ---- setup -----------------------------------------------------------------
command -v tmux >/dev/null || apt_install tmux || die "tmux is needed and could not be installed"
pkg-config --exists fuse3 2>/dev/null || apt_install fuse3 libfuse3-dev pkg-config ||
  log "libfuse3 is missing and could not be installed: the share's rows are left out"
log "building the release program and faultfs in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWINFOLD_TESTS=OFF \
  -DTWINFOLD_FAULTFS=ON >&2
cmake --build "$BUILD" >&2
mkdir -p "$TOOLS"
for tool in floor measure makedata; do
  "${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra -Wpedantic -I"$BUILD/include-roots/os" \
    "$ROOT/bench/$tool.cc" "$BUILD/libtwinfold_os.a" -o "$TOOLS/$tool"
done
HAVE_RSYNC=1
if ! command -v rsync >/dev/null; then
  log "installing rsync"
  apt_install rsync || HAVE_RSYNC=0
  command -v rsync >/dev/null || HAVE_RSYNC=0
  [ "$HAVE_RSYNC" = 1 ] || note "rsync is not installed and could not be installed (no network?): its row is left out."
fi
HAVE_UNISON=1
if ! command -v unison >/dev/null; then
  log "installing unison"
  apt_install unison || HAVE_UNISON=0
  command -v unison >/dev/null || HAVE_UNISON=0
  [ "$HAVE_UNISON" = 1 ] || note "unison is not installed and could not be installed (no network?): its rows say so."
fi
# Two-way, unattended, times kept, permissions not compared.
UNISON_FLAGS=(-batch -times -perms 0 -ui text)
FAULTFS=$BUILD/tests/faultfs
HAVE_SHARE=1
if [ ! -x "$FAULTFS" ] || [ ! -c /dev/fuse ]; then
  HAVE_SHARE=0
  note "faultfs was not built (no libfuse3) or /dev/fuse is missing: the share's rows say so."
fi
PEERS=()
[ "$HAVE_RSYNC" = 1 ] && PEERS+=(rsync)
[ "$HAVE_UNISON" = 1 ] && PEERS+=(unison)

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/twinfold-bench.XXXXXX")
MAKE=$TOOLS/makedata
FLOOR=$TOOLS/floor
export UNISON=$SCRATCH/unison  # its archives and log, away from the user's

# ---- 1. in-step runs ---------------------------------------------------------
# At PEER_PAIRS rsync and unison take their turns in the same rounds.
section "in step"
declare -A TW_WALL FL_WALL TW_RSS FL_RSS TW_BYTES PEER_WALL PEER_RSS
for n in "${SIZES[@]}"; do
  dir=$SCRATCH/instep-$n
  mkdir "$dir"
  log "in step, $n pairs: making the files"
  (cd "$dir" && "$MAKE" pairs "$n" pairs.txt)
  settle "$dir" pairs.txt
  cp "$dir/pairs.txt" "$dir/settled.txt"
  tools=(twinfold floor)
  if [ "$n" = "$PEER_PAIRS" ]; then
    tools+=("${PEERS[@]}")
    if [ "$HAVE_UNISON" = 1 ]; then
      log "in step, $n pairs: unison's first run, which builds its archive (not timed)"
      (cd "$dir" && unison "$dir/a" "$dir/b" "${UNISON_FLAGS[@]}" >/dev/null 2>&1) ||
        die "unison's first run on $dir failed"
    fi
  fi
  print=$(cd "$dir" && "$MAKE" fingerprint "$n")
  declare -A walls=() rsss=()
  twb=()
  for ((r = 1; r <= REPS[$n]; r++)); do
    # The order turns each round, so that none always finds the caches as another left them.
    for who in $(rotated "$r" "${tools[@]}"); do
      in_step_run "$who" "$dir" "$n" "$dir/settled.txt" "$print" b
      walls[$who]+="$WALL " rsss[$who]+="$RSS "
      [ "$who" = twinfold ] && twb+=("$BYTES")
      log "  run $r: $who $(ms "$WALL"), $(mib "$RSS")"
    done
    log "  run $r: ${twb[-1]} bytes to the terminal"
  done
  # shellcheck disable=SC2086  # the lists are numbers separated by spaces
  {
    TW_WALL[$n]=$(median ${walls[twinfold]}) FL_WALL[$n]=$(median ${walls[floor]})
    TW_RSS[$n]=$(maximum ${rsss[twinfold]}) FL_RSS[$n]=$(maximum ${rsss[floor]})
    for who in "${PEERS[@]}"; do
      if [ "$n" = "$PEER_PAIRS" ]; then
        PEER_WALL[$who]=$(median ${walls[$who]}) PEER_RSS[$who]=$(maximum ${rsss[$who]})
      fi
    done
  }
  TW_BYTES[$n]=$(maximum "${twb[@]}")
  unset walls rsss
  rm -rf "$dir"
done

# ---- 2. 10% changed ------------------------------------------------------------
section "10% changed"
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
for ((r = 1; r <= CHANGED_REPS; r++)); do
  for tool in "${CH_TOOLS[@]}"; do
    # The same start for every tool: the changed pairs and the control file made again.
    copy_run "$tool" "$dir" "$CHANGED_PAIRS" "$CHANGED_EVERY"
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
section "1 GiB copy"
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

# ---- 6. in step with B on a share (rows 5, peers in step, come from section 1) ------
# a/NNN local, mnt/NNN through faultfs (its source is b/); the control file
# and the current directory stay local.
declare -A SHARE_WALL SHARE_OK
if [ "$HAVE_SHARE" = 1 ]; then
  dir=$SCRATCH/share
  mkdir "$dir" "$dir/mnt"
  log "share, $SHARE_PAIRS pairs: making the files"
  (cd "$dir" && "$MAKE" pairs "$SHARE_PAIRS" new.txt)
  sed 's# b/# mnt/#' "$dir/new.txt" >"$dir/new-share.txt"
  print=$(cd "$dir" && "$MAKE" fingerprint "$SHARE_PAIRS")
  for setup in "${SHARE_SETUPS[@]}"; do
    read -r latency fuse_extra <<<"$setup"
    if ! mount_share "$dir/b" "$dir/mnt" "$latency" "$fuse_extra"; then
      note "share ($setup): faultfs could not mount; the row is left out."
      continue
    fi
    section "share, $(ms_per_call "$latency") per call${fuse_extra:+, $fuse_extra}"
    log "share, $latency µs per call${fuse_extra:+ ($fuse_extra)}: settling and warming"
    cp "$dir/new-share.txt" "$dir/pairs.txt"
    settle "$dir" pairs.txt
    cp "$dir/pairs.txt" "$dir/settled.txt"
    if [ "$HAVE_UNISON" = 1 ]; then
      (cd "$dir" && unison "$dir/a" "$dir/mnt" "${UNISON_FLAGS[@]}" >/dev/null 2>&1) ||
        die "unison's first run on the share failed"
    fi
    same_status "$dir" "$SHARE_PAIRS" "$print" || note "share ($setup): settling changed a file."
    declare -A walls=()
    for ((r = 1; r <= SHARE_REPS; r++)); do
      for who in $(rotated "$r" twinfold "${PEERS[@]}"); do
        in_step_run "$who" "$dir" "$SHARE_PAIRS" "$dir/settled.txt" "$print" mnt
        walls[$who]+="$WALL "
        log "  run $r: $who $(ms "$WALL")"
      done
    done
    for who in twinfold "${PEERS[@]}"; do
      # shellcheck disable=SC2086
      SHARE_WALL[$setup/$who]=$(median ${walls[$who]})
    done
    unset walls
    SHARE_OK[$setup]=1
    unmount_share
  done
  rm -rf "$dir"
fi

# ---- 7. many small durable copies ----------------------------------------------
section "small copies"
SMALL_TOOLS=(twinfold)
[ "$HAVE_RSYNC" = 1 ] && rsync --help 2>/dev/null | grep -- --fsync >/dev/null && SMALL_TOOLS+=(rsync-a-sync)
declare -A SMALL_WALL
dir=$SCRATCH/small
mkdir "$dir"
log "$SMALL_PAIRS changed files of $SMALL_BYTES bytes: making the files"
(cd "$dir" && "$MAKE" pairs "$SMALL_PAIRS" pairs.txt "$SMALL_BYTES")
settle "$dir" pairs.txt
cp "$dir/pairs.txt" "$dir/settled.txt"
declare -A walls=()
for ((r = 1; r <= SMALL_REPS; r++)); do
  for tool in $(rotated "$r" "${SMALL_TOOLS[@]}"); do
    copy_run "$tool" "$dir" "$SMALL_PAIRS" 1 "$SMALL_BYTES"
    walls[$tool]+="$WALL "
    log "small copies, run $r: $tool $(ms "$WALL")"
  done
done
for tool in "${SMALL_TOOLS[@]}"; do
  # shellcheck disable=SC2086
  SMALL_WALL[$tool]=$(median ${walls[$tool]})
done
unset walls
rm -rf "$dir"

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
# The 1-minute load average when the runs began, per part; high when above half the cores.
load_text=
high_load=
for part in "${SECTIONS[@]}"; do
  [ -n "${LOADS[$part]:-}" ] || continue
  # shellcheck disable=SC2086
  lo=$(minimum ${LOADS[$part]}) hi=$(maximum ${LOADS[$part]})
  load_text+="${load_text:+; }$part $lo–$hi"
  [ "$(calc "$hi > $(nproc) / 2")" = 1 ] && high_load+="${high_load:+, }$part (up to $hi)"
done

{
  echo "### TWINFOLD benchmark, $(date '+%Y-%m-%d %H:%M %Z')"
  echo
  echo "$(nproc) cores ($cpu), Linux $(uname -r), scratch on $(df --output=fstype "$SCRATCH" | tail -n 1),"
  echo "commit $commit. Program runs in a ${PANE_SIZE:-80x25} tmux pane, keys on standard input."
  echo "Wall times are medians (in step: ${REPS[1000]}/${REPS[10000]}/${REPS[100000]} runs;"
  echo "changed: $CHANGED_REPS; copy: $BIG_REPS; share: $SHARE_REPS; small copies: $SMALL_REPS); peak memory"
  echo "and terminal bytes the largest of the runs. Tools compared take turns within each round."
  echo "Load average (1 min) as the runs began: $load_text."
  if [ -n "$high_load" ]; then
    echo "**The load was high** (above half of the $(nproc) cores) during: $high_load; other work shared the machine."
  fi
  echo
  echo "| # | measure | TWINFOLD | reference | TWINFOLD ÷ ref | target | met |"
  echo "|---|---|---|---|---|---|---|"
  for n in "${SIZES[@]}"; do
    label="in step, $(grouped "$n") pairs"
    target=— met=—
    if [ "$n" = "$big" ]; then
      target="≤ 1.5× open-based floor"
      met=$(yes_no "${TW_WALL[$n]} <= 1.5 * ${FL_WALL[$n]}")
    fi
    echo "| 1 | $label: wall time | $(ms "${TW_WALL[$n]}") | open-based floor $(ms "${FL_WALL[$n]}") | $(ratio "${TW_WALL[$n]}" "${FL_WALL[$n]}") | $target | $met |"
    echo "| 1 | $label: time per pair | $(us_per "${TW_WALL[$n]}" "$n") | open-based floor $(us_per "${FL_WALL[$n]}" "$n") | $(ratio "${TW_WALL[$n]}" "${FL_WALL[$n]}") | | |"
    echo "| 1 | $label: peak memory | $(mib "${TW_RSS[$n]}") | open-based floor $(mib "${FL_RSS[$n]}") | $(ratio "${TW_RSS[$n]}" "${FL_RSS[$n]}") | < 8 MiB | $(yes_no "${TW_RSS[$n]} < 8192") |"
    target=— met=—
    if [ "$n" = "$big" ]; then
      target="< 1 MB"
      met=$(yes_no "${TW_BYTES[$n]} < 1000000")
    fi
    echo "| 1 | $label: bytes to the terminal | $(grouped "${TW_BYTES[$n]}") B | open-based floor 0 B (no screen) | — | $target | $met |"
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
  echo "| 3 | $label, durable | $(rate "$bw") | \`cp\` then \`sync --data\` on the copy $(rate "${BIG_WALL[cp-sync]}") ($(ms "${BIG_WALL[cp-sync]}")) | $(ratio "$bw" "${BIG_WALL[cp-sync]}") time | no slower than cp + sync (≤ 1.0×) | $(yes_no "$bw <= ${BIG_WALL[cp-sync]}") |"
  echo "| 3 | $label | $(rate "$bw") | floor, 16384-byte read/write loop $(rate "${BIG_WALL[floor]}") | $(ratio "$bw" "${BIG_WALL[floor]}") time | — | — |"
  echo "| 3 | $label | $(rate "$bw") | floor, 16384-byte loop + fdatasync $(rate "${BIG_WALL[floor-sync]}") | $(ratio "$bw" "${BIG_WALL[floor-sync]}") time | — | — |"
  echo "| 3 | $label: peak memory | $(mib "$BIG_RSS") | in-step runs up to $(mib "$rss_max") | — | < 8 MiB | $(yes_no "$BIG_RSS < 8192") |"
  growth="$(us_per "${TW_WALL[1000]}" 1000) / $(us_per "${TW_WALL[10000]}" 10000) / $(us_per "${TW_WALL[100000]}" 100000)"
  fl_growth="$(us_per "${FL_WALL[1000]}" 1000) / $(us_per "${FL_WALL[10000]}" 10000) / $(us_per "${FL_WALL[100000]}" 100000)"
  flat="$(per 100000) <= 1.25 * $(per 10000) && $(per 10000) <= 1.25 * $(per 1000)"
  echo "| 4 | time per pair at 1 000 / 10 000 / 100 000 | $growth | open-based floor $fl_growth | $(ratio "$(per 100000)" "$(per 1000)") 100k vs 1k | flat (no step up > 1.25×) | $(yes_no "$flat") |"
  m1=$(calc "(${TW_WALL[10000]} - ${TW_WALL[1000]}) / 9000")
  m2=$(calc "(${TW_WALL[100000]} - ${TW_WALL[10000]}) / 90000")
  f1=$(calc "(${FL_WALL[10000]} - ${FL_WALL[1000]}) / 9000")
  f2=$(calc "(${FL_WALL[100000]} - ${FL_WALL[10000]}) / 90000")
  echo "| 4 | added time per added pair, 1k→10k / 10k→100k | $(us_per "$m1" 1) / $(us_per "$m2" 1) | open-based floor $(us_per "$f1" 1) / $(us_per "$f2" 1) | $(ratio "$m2" "$f2") 10k→100k | — | — |"
  echo "| 4 | peak memory at 1k / 10k / 100k | $(mib "${TW_RSS[1000]}") / $(mib "${TW_RSS[10000]}") / $(mib "${TW_RSS[100000]}") | spread $(mib "$rss_spread") | — | independent of N (spread ≤ 0.25 MiB) | $(yes_no "$rss_spread <= 256") |"
  tw=${TW_WALL[$PEER_PAIRS]}
  label="in step, $(grouped "$PEER_PAIRS") pairs on local $(df --output=fstype "$SCRATCH" | tail -n 1)"
  if [ -n "${PEER_WALL[rsync]:-}" ]; then
    echo "| 5 | $label: wall time | $(ms "$tw") | \`rsync -a b/ a/\` (one-way; transfers nothing) $(ms "${PEER_WALL[rsync]}") | $(ratio "$tw" "${PEER_WALL[rsync]}") | level with rsync -a (≤ 1.0×) | $(yes_no "$tw <= ${PEER_WALL[rsync]}") |"
    echo "| 5 | $label: peak memory | $(mib "${TW_RSS[$PEER_PAIRS]}") | rsync, its largest process $(mib "${PEER_RSS[rsync]}") | $(ratio "${TW_RSS[$PEER_PAIRS]}" "${PEER_RSS[rsync]}") | — | — |"
  else
    echo "| 5 | $label: wall time | $(ms "$tw") | rsync: not installed | — | level with rsync -a (≤ 1.0×) | — |"
  fi
  if [ -n "${PEER_WALL[unison]:-}" ]; then
    echo "| 5 | $label: wall time | $(ms "$tw") | \`unison a b ${UNISON_FLAGS[*]}\` (two-way; archive warmed) $(ms "${PEER_WALL[unison]}") | $(ratio "$tw" "${PEER_WALL[unison]}") | — | — |"
    echo "| 5 | $label: peak memory | $(mib "${TW_RSS[$PEER_PAIRS]}") | unison $(mib "${PEER_RSS[unison]}") | $(ratio "${TW_RSS[$PEER_PAIRS]}" "${PEER_RSS[unison]}") | — | — |"
  else
    echo "| 5 | $label: wall time | $(ms "$tw") | unison: not installed | — | — | — |"
  fi
  target="20× faster (≤ 0.05×)"
  for setup in "${SHARE_SETUPS[@]}"; do
    read -r latency fuse_extra <<<"$setup"
    label="$(grouped "$SHARE_PAIRS") pairs in step, B on a share (faultfs, $(ms_per_call "$latency") per call${fuse_extra:+, $fuse_extra})"
    if [ -z "${SHARE_OK[$setup]:-}" ]; then
      echo "| 6 | $label: wall time | — | faultfs could not be built or mounted here | — | $target | — |"
      continue
    fi
    tw=${SHARE_WALL[$setup/twinfold]}
    for who in rsync unison; do
      ref=${SHARE_WALL[$setup/$who]:-}
      case $who in
        rsync) what="\`rsync -a mnt/ a/\`" ;;
        unison) what="\`unison a mnt ${UNISON_FLAGS[*]}\`" ;;
      esac
      if [ -n "$ref" ]; then
        echo "| 6 | $label: wall time | $(ms "$tw") | $what $(ms "$ref") | $(faster "$tw" "$ref") | $target | $(yes_no "$tw <= 0.05 * $ref") |"
      else
        echo "| 6 | $label: wall time | $(ms "$tw") | $who: not installed | — | $target | — |"
      fi
    done
  done
  tw=${SMALL_WALL[twinfold]}
  label="$(grouped "$SMALL_PAIRS") changed files of $((SMALL_BYTES / 1024)) KiB, each copy durable"
  if [ -n "${SMALL_WALL[rsync-a-sync]:-}" ]; then
    ref=${SMALL_WALL[rsync-a-sync]}
    echo "| 7 | $label: wall time | $(ms "$tw") | \`rsync -a --fsync b/ a/\` $(ms "$ref") | $(faster "$tw" "$ref") | 2× faster (≤ 0.5×) | $(yes_no "$tw <= 0.5 * $ref") |"
    echo "| 7 | $label: time per copy | $(us_per "$tw" "$SMALL_PAIRS") | rsync $(us_per "$ref" "$SMALL_PAIRS") | $(ratio "$tw" "$ref") | | |"
  else
    echo "| 7 | $label: wall time | $(ms "$tw") | rsync with --fsync: not installed | — | 2× faster (≤ 0.5×) | — |"
  fi
  echo
  echo "Open-based floor: bench/floor.cc, per pair open + fstat + close of both files, the settled"
  echo "line formatted, the work file written with CR LF, synced and renamed over the control file;"
  echo "it draws nothing. Its control file is checked to be byte for byte the program's. The program"
  echo "no longer opens a file to inspect it (one stat per file), so this floor is the cost of the"
  echo "earlier, open-based inspection, kept as the reference of the earlier tables, not a lower bound."
  echo "The program copies through a temporary file that it fdatasyncs before the rename; cp, plain"
  echo "rsync and the plain floor do not sync, so the rows with a sync are the like-for-like ones."
  echo "Peers: rsync runs one-way (b/ to a/), unison two-way after an untimed first run that builds"
  echo "its archive; every in-step run is checked to leave the control file as settled and every"
  echo "pair file's inode, size and times as they were; every copy run leaves all pairs equal in"
  echo "bytes and stamps. Peak memory is that of the largest process (rsync runs three)."
  echo "Share: faultfs (tests/faultfs) serves b/ at mnt/ through FUSE, every call waiting the latency"
  echo "first; attr_timeout=0 and entry_timeout=0 make every status reach it (a lookup and a getattr"
  echo "per file). It runs libfuse's default of at most 10 worker threads unless max_threads says more."
  if [ ${#NOTES[@]} -gt 0 ]; then
    echo
    for n in "${NOTES[@]}"; do echo "- $n"; done
  fi
}
