# shellcheck shell=bash
# ---- 8. conflicts settled by --prefer=newer ------------------------------------
# CONFLICT_PAIRS settled pairs, every CONFLICT_EVERY-th edited on both sides
# (B later): the program with --prefer=newer keeps each A as a conflict copy
# and copies B over it. Beside it in the same rounds, the same pairs with only
# B changed: the plain copies, so the difference is the cost of the conflict copies.
declare -A CONFLICT_WALL

measure_conflicts() {
  local dir=$SCRATCH/conflicts r kind
  local -A walls=()
  section "conflicts"
  mkdir "$dir"
  log "$CONFLICT_PAIRS pairs: making the files"
  (cd "$dir" && "$MAKE" pairs "$CONFLICT_PAIRS" pairs.txt)
  settle_kept "$dir"
  for ((r = 1; r <= CONFLICT_REPS; r++)); do
    for kind in $(rotated "$r" conflicts plain); do
      conflict_run "$kind" "$dir"
      walls[$kind]+="$WALL "
      log "conflicts, run $r: $kind $(ms "$WALL")"
    done
  done
  for kind in conflicts plain; do
    # shellcheck disable=SC2086  # the list is numbers separated by spaces
    CONFLICT_WALL[$kind]=$(median ${walls[$kind]})
  done
  rm -rf "$dir"
}

# conflict_run KIND DIR: the changed pairs made again (B later); for KIND
# conflicts each of their A files edited too, at a time between, and the
# program run with --prefer=newer; then the checks: every pair equal, the
# control file settled, one conflict copy per conflict holding A's edit.
conflict_run() {
  local kind=$1 dir=$2 i name copies=0
  local changed=$(((CONFLICT_PAIRS + CONFLICT_EVERY - 1) / CONFLICT_EVERY))
  rm -f "$dir"/a/*.conflict-*
  (cd "$dir" && "$MAKE" reset "$CONFLICT_PAIRS" "$CONFLICT_EVERY")
  cp "$dir/settled.txt" "$dir/pairs.txt"
  if [ "$kind" = conflicts ]; then
    for ((i = 0; i < CONFLICT_PAIRS; i += CONFLICT_EVERY)); do
      printf -v name '%s/a/%07d' "$dir" "$i"
      printf 'edited on A, pair %07d\n' "$i" >"$name"
      touch -d @$((1709287200 + 1800)) "$name"
    done
  fi
  sync
  if [ "$kind" = conflicts ]; then
    pane "$dir" pairs.txt --prefer=newer
  else
    pane "$dir" pairs.txt
  fi
  [ "$CODE" = 0 ] || note "conflicts ($kind): the program exited with $CODE, not 0."
  expect_control "$dir/pairs.txt" "$CONFLICT_PAIRS" "$changed" ||
    note "conflicts ($kind): the control file is not $CONFLICT_PAIRS settled lines, $changed of them at $LATER."
  [ "$(cd "$dir" && "$MAKE" differ "$CONFLICT_PAIRS")" = 0 ] ||
    note "conflicts ($kind): some pairs still differ in bytes or stamps."
  [ "$kind" = conflicts ] || return 0
  for name in "$dir"/a/*.conflict-*; do
    [ -e "$name" ] && grep -q '^edited on A' "$name" && copies=$((copies + 1))
  done
  [ "$copies" = "$changed" ] ||
    note "conflicts: $copies conflict copies hold A's edit, not $changed."
}

# rows_conflicts: row 8, the run with conflicts beside the same run of plain copies.
rows_conflicts() {
  local tw=${CONFLICT_WALL[conflicts]} ref=${CONFLICT_WALL[plain]}
  local changed=$(((CONFLICT_PAIRS + CONFLICT_EVERY - 1) / CONFLICT_EVERY))
  local label
  label="$(grouped "$CONFLICT_PAIRS") pairs, $changed conflicts, \`--prefer=newer\`"
  echo "| 8 | $label: wall time | $(ms "$tw") | the same $changed pairs changed on B only $(ms "$ref") | $(ratio "$tw" "$ref") | | |"
}
