# shellcheck shell=bash
# Rows 11 to 13: the look-ahead against rsync -a: changed pairs copied from a
# slow share, a share with many server threads in step, and a large run in
# step on tmpfs. With LOOK_BEFORE naming another build of the program, that
# build takes its turns in the same rounds (a before-and-after comparison).

LOOK_SHARE_PAIRS=2000
LOOK_CHANGED_EVERY=10    # every 10th pair changed on the share: 200 of 2 000
LOOK_SHARE_LATENCY=1000  # µs per call
LOOK_CHANGED_FUSE=max_threads=128
LOOK_WIDE_FUSE=max_threads=128
LOOK_PAIRS=100000
LOOK_REPS=${LOOK_REPS:-5}
LOOK_TMPFS=${LOOK_TMPFS:-/dev/shm}
LOOK_BEFORE=${LOOK_BEFORE:-}
declare -A LOOK_WALL LOOK_RSS

# look_tools: the program, its earlier build when given, and rsync.
look_tools() {
  LOOK_TOOLS=(twinfold)
  if [ -n "$LOOK_BEFORE" ]; then LOOK_TOOLS+=(before); fi
  if [ "$HAVE_RSYNC" = 1 ]; then LOOK_TOOLS+=(rsync); fi
}

# look_keep ROW TOOL: the run's wall time and peak memory kept under ROW/TOOL.
look_keep() {
  LOOK_WALL[$1/$2]+="$WALL " LOOK_RSS[$1/$2]+="$RSS "
  log "  $1: $2 $(ms "$WALL"), $(mib "$RSS")"
}

# look_in_step TOOL DIR N SETTLED PRINT SIDE: in_step_run, the earlier build as "before".
look_in_step() {
  local tool=$1 keep=$PROG
  if [ "$tool" = before ]; then PROG=$LOOK_BEFORE tool=twinfold; fi
  in_step_run "$tool" "${@:2}"
  PROG=$keep
}

# look_in_step_rounds ROW DIR N SIDE: LOOK_REPS rounds of in-step runs over
# DIR's N settled pairs, their b side at DIR/SIDE, each run kept under ROW.
look_in_step_rounds() {
  local row=$1 dir=$2 n=$3 side=$4 print r who
  print=$(cd "$dir" && "$MAKE" fingerprint "$n")
  for ((r = 1; r <= LOOK_REPS; r++)); do
    for who in $(rotated "$r" "${LOOK_TOOLS[@]}"); do
      look_in_step "$who" "$dir" "$n" "$dir/settled.txt" "$print" "$side"
      look_keep "$row" "$who"
    done
  done
}

# look_copy_run TOOL DIR: every LOOK_CHANGED_EVERY-th pair made again as
# changed in b/ (served at mnt/), TOOL timed copying them from the share,
# then the checks: every pair equal, the program's control file settled.
look_copy_run() {
  local tool=$1 dir=$2 n=$LOOK_SHARE_PAIRS every=$LOOK_CHANGED_EVERY keep=$PROG left
  local changed=$(((n + every - 1) / every))
  (cd "$dir" && "$MAKE" reset "$n" "$every")
  cp "$dir/settled.txt" "$dir/pairs.txt"
  sync
  case $tool in
    twinfold | before)
      if [ "$tool" = before ]; then PROG=$LOOK_BEFORE; fi
      pane "$dir" pairs.txt
      PROG=$keep
      [ "$CODE" = 0 ] || note "$SECTION: $tool exited with $CODE, not 0."
      expect_control "$dir/pairs.txt" "$n" "$changed" ||
        note "$SECTION: the control file after $tool is not $n settled lines, $changed of them at $LATER."
      ;;
    rsync) direct "$dir" rsync -a mnt/ a/ ;;
  esac
  left=$(cd "$dir" && "$MAKE" differ "$n")
  [ "$left" = 0 ] || note "$SECTION: after $tool $left pairs still differ in bytes or stamps."
}

# look_share DIR FUSE: the share over DIR/b mounted at DIR/mnt with FUSE options; false when it did not mount.
look_share() {
  mkdir -p "$1/mnt"
  mount_share "$1/b" "$1/mnt" "$LOOK_SHARE_LATENCY" "$2" && return 0
  note "$SECTION: faultfs could not mount; the row is left out."
  return 1
}

# ---- 8. changed pairs copied from the share ----------------------------------
look_share_changed() {
  local dir=$SCRATCH/look-changed n=$LOOK_SHARE_PAIRS r who
  section "share, changed"
  [ "$HAVE_SHARE" = 1 ] || return 0
  mkdir "$dir"
  (cd "$dir" && "$MAKE" pairs "$n" new.txt)
  look_share "$dir" "$LOOK_CHANGED_FUSE" || return 0
  sed 's# b/# mnt/#' "$dir/new.txt" >"$dir/pairs.txt"
  settle_kept "$dir"
  for ((r = 1; r <= LOOK_REPS; r++)); do
    for who in $(rotated "$r" "${LOOK_TOOLS[@]}"); do
      look_copy_run "$who" "$dir"
      look_keep 11 "$who"
    done
  done
  unmount_share
  rm -rf "$dir"
}

# ---- 9. in step on a share with many server threads ---------------------------
look_share_wide() {
  local dir=$SCRATCH/look-wide n=$LOOK_SHARE_PAIRS
  section "share, $LOOK_WIDE_FUSE"
  [ "$HAVE_SHARE" = 1 ] || return 0
  mkdir "$dir"
  (cd "$dir" && "$MAKE" pairs "$n" new.txt)
  look_share "$dir" "$LOOK_WIDE_FUSE" || return 0
  sed 's# b/# mnt/#' "$dir/new.txt" >"$dir/pairs.txt"
  settle_kept "$dir"
  look_in_step_rounds 12 "$dir" "$n" mnt
  unmount_share
  rm -rf "$dir"
}

# ---- 10. a large run in step on tmpfs ----------------------------------------
look_tmpfs_in_step() {
  local dir n=$LOOK_PAIRS
  section "in step, tmpfs"
  if [ ! -d "$LOOK_TMPFS" ] || [ "$(df --output=fstype "$LOOK_TMPFS" | tail -n 1)" != tmpfs ]; then
    note "$LOOK_TMPFS is no tmpfs: row 13 is left out."
    return 0
  fi
  dir=$(mktemp -d "$LOOK_TMPFS/twinfold-bench.XXXXXX")
  (cd "$dir" && "$MAKE" pairs "$n" pairs.txt)
  settle_kept "$dir"
  look_in_step_rounds 13 "$dir" "$n" b
  rm -rf "$dir"
}

measure_look() {
  look_tools
  look_share_changed
  look_share_wide
  look_tmpfs_in_step
}

# look_row ROW LABEL TARGET TEST: the program's median against rsync's (and
# the earlier build's); TEST compares tw and ref (awk) for the target.
look_row() {
  local row=$1 label=$2 target=$3 test=$4 tw ref before
  if [ -z "${LOOK_WALL[$row/twinfold]:-}" ]; then
    echo "| $row | $label | — | not measured here (see the notes) | — | $target | — |"
    return 0
  fi
  # shellcheck disable=SC2086  # lists of numbers
  tw=$(median ${LOOK_WALL[$row/twinfold]})
  if [ -n "${LOOK_WALL[$row/rsync]:-}" ]; then
    # shellcheck disable=SC2086
    ref=$(median ${LOOK_WALL[$row/rsync]})
    test=${test//tw/$tw}
    echo "| $row | $label: wall time | $(ms "$tw") | \`rsync -a\` $(ms "$ref") | $(faster "$tw" "$ref") | $target | $(yes_no "${test//ref/$ref}") |"
  fi
  if [ -n "${LOOK_WALL[$row/before]:-}" ]; then
    # shellcheck disable=SC2086
    before=$(median ${LOOK_WALL[$row/before]})
    echo "| $row | $label: wall time | $(ms "$tw") | the earlier build $(ms "$before") | $(ratio "$tw" "$before") | | |"
  fi
  # shellcheck disable=SC2086
  echo "| $row | $label: peak memory | $(mib "$(maximum ${LOOK_RSS[$row/twinfold]})") | | | < 8 MiB | $(yes_no "$(maximum ${LOOK_RSS[$row/twinfold]}) < 8192") |"
}

print_look_rows() {
  local share
  share="B on a share (faultfs, $(ms_per_call "$LOOK_SHARE_LATENCY") per call"
  look_row 11 "$(grouped "$LOOK_SHARE_PAIRS") pairs, $((LOOK_SHARE_PAIRS / LOOK_CHANGED_EVERY)) changed, $share, $LOOK_CHANGED_FUSE)" \
    "≤ 0.33×" "tw <= 0.33 * ref"
  look_row 12 "$(grouped "$LOOK_SHARE_PAIRS") pairs in step, $share, $LOOK_WIDE_FUSE)" \
    "80× faster (≤ 0.0125×)" "tw * 80 <= ref"
  look_row 13 "$(grouped "$LOOK_PAIRS") pairs in step on tmpfs" "≤ 0.85×" "tw <= 0.85 * ref"
}
