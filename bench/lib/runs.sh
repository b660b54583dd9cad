# shellcheck shell=bash
# A tool's in-step run or copy run on a directory of pairs, each followed by the
# checks that it left the files and the control file as it should.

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
