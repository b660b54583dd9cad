# shellcheck shell=bash
# One timed run of a command: directly without a terminal, or the program inside
# a tmux pane; and the load average recorded under the part being measured.

SOCKET=     # the tmux server of the pane run in progress
SECTION=    # the part being measured: the load average is recorded under it
SECTIONS=() # the parts in the order they ran
declare -A LOADS
RUN_ID=0
WALL=0 RSS=0 CODE=0 BYTES=0 PANE_SIZE=

t() { tmux -L "$SOCKET" -f /dev/null "$@"; }
stop_tmux() {
  [ -n "$SOCKET" ] || return 0
  t kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$SOCKET"
  SOCKET=
}

load1() { cut -d ' ' -f 1 /proc/loadavg; }
section() {
  SECTION=$1
  SECTIONS+=("$1")
}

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

# pane DIR CONTROL [OPTION...]: the program on CONTROL in DIR inside an 80x25
# tmux pane, the options before CONTROL, keys "\n\n" on its standard input;
# sets WALL, RSS, CODE and BYTES, the bytes the pane's terminal received from it.
pane() {
  local dir=$1 control=$2
  RUN_ID=$((RUN_ID + 1))
  local tag=$SCRATCH/run$RUN_ID
  printf '\n\n' >"$tag.keys"
  local cmd options=""
  [ $# -gt 2 ] && printf -v options ' %q' "${@:3}"
  cmd=$(printf 'while [ ! -e %q ]; do sleep 0.01; done; cd %q && %q %q %q%s %q <%q; printf %%s %q' \
    "$tag.go" "$dir" "$TOOLS/measure" "$tag.res" "$PROG" "$options" "$control" "$tag.keys" "$MARK")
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

# settle_kept DIR: settle DIR's pairs.txt and keep the result as settled.txt,
# the control file each timed run starts from.
settle_kept() {
  settle "$1" pairs.txt
  cp "$1/pairs.txt" "$1/settled.txt"
}
