#!/usr/bin/env bash
# demo/run.sh names Ninja only where it is installed and the build tree is
# new, runs the program on the demo pairs, and leaves no scratch directory
# behind unless DEMO_KEEP=1 keeps it. The demo runs from a copy of demo/
# with a stand-in cmake that records its arguments and "builds" by linking
# the real program, and with a PATH of a few tools only.
# usage: demo_test.sh SOURCE_DIR TWINFOLD_BINARY
set -euo pipefail
source_dir=$1
binary=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DEMO_KEEP
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir -p "$work/tools" "$work/ninja"
for tool in bash env mktemp cp touch cat rm dirname sh mkdir ln; do
  ln -s "$(command -v "$tool")" "$work/tools/$tool"
done
cat >"$work/tools/cmake" <<EOF
#!/bin/sh
echo "\$*" >>"$work/cmake.log"
case "\$1" in
  --build) ln -sf "$binary" "\$2/twinfold" ;;
  -S) mkdir -p "\$4" && touch "\$4/CMakeCache.txt" ;;
esac
EOF
printf '#!/bin/sh\n' >"$work/ninja/ninja"
chmod +x "$work/tools/cmake" "$work/ninja/ninja"

# Runs the demo in a fresh copy of demo/ (or the one before when $1 is
# "again") with PATH $2; its output in $work/out, its status returned.
run_demo() {
  if [ "$1" != again ]; then
    rm -rf "$work/top" "$work/cmake.log"
    mkdir -p "$work/top"
    cp -R "$source_dir/demo" "$work/top/"
  fi
  rm -rf "$work/tmp" && mkdir "$work/tmp"
  local status=0
  printf '\n\n' | PATH=$2 TMPDIR="$work/tmp" "$work/top/demo/run.sh" >"$work/out" 2>&1 ||
    status=$?
  return "$status"
}

# Checks the demo's run: its status and the program's (one pair of missing
# files is reported), the control file it shows settled.
check_ran() {
  [ "$1" -eq 0 ] || fail "$2: the demo ended with $1"
  grep -q '(exit status 1)' "$work/out" || fail "$2: the program's status is not 1: $(cat "$work/out")"
  grep -q 'home/plan.txt  *usb/plan.txt  *2024-03-04 18:30:00' "$work/out" ||
    fail "$2: the settled control file is not shown: $(cat "$work/out")"
}

status=0
run_demo new "$work/tools" || status=$?
check_ran "$status" "without Ninja"
grep -q -- '-G' "$work/cmake.log" && fail "without Ninja a generator is named: $(cat "$work/cmake.log")"
[ -z "$(ls -A "$work/tmp")" ] || fail "a scratch directory is left: $(ls -A "$work/tmp")"
grep -q 'now removed' "$work/out" || fail "the output does not say the directory is removed"

status=0
run_demo new "$work/ninja:$work/tools" || status=$?
check_ran "$status" "with Ninja"
grep -q -- '-G Ninja' "$work/cmake.log" || fail "with Ninja it is not named: $(cat "$work/cmake.log")"

# A build tree configured already keeps its generator, whatever is installed.
: >"$work/cmake.log"
status=0
run_demo again "$work/ninja:$work/tools" || status=$?
check_ran "$status" "configured build"
grep -q -- '-G' "$work/cmake.log" && fail "a configured build is given a generator: $(cat "$work/cmake.log")"

status=0
DEMO_KEEP=1 run_demo new "$work/tools" || status=$?
check_ran "$status" "DEMO_KEEP=1"
kept=("$work"/tmp/twinfold-demo-*)
if [ -f "${kept[0]}/pairs.txt" ]; then
  grep -qF "kept in ${kept[0]}" "$work/out" || fail "the kept directory is not named: $(cat "$work/out")"
else
  fail "DEMO_KEEP=1 did not keep the demo files"
fi

[ "$failures" -eq 0 ] && echo "demo: all checks passed"
exit $((failures > 0))
