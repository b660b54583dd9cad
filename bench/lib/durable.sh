# shellcheck shell=bash
# Rows 8 and 9: durable copies of many small files, new and changed, beside
# the concurrent-sync floor (floor --copy --durable: temporary files, their
# fdatasyncs 16 at a time, renames, each directory synced once, the control
# file replaced durably), rsync -a, rsync -a --fsync and unison, the tools
# taking turns in each round. With TWINFOLD_BEFORE naming another build of
# the program (an earlier commit's), it takes its turns too, as "before".

declare -A NEW_WALL DUR_WALL

# durable_tools: the tools of rows 9 and 10 that are installed.
durable_tools() {
  DURABLE_TOOLS=(twinfold floor-durable)
  if [ -n "${TWINFOLD_BEFORE:-}" ]; then DURABLE_TOOLS+=(before); fi
  if [ "$HAVE_RSYNC" = 1 ]; then
    DURABLE_TOOLS+=(rsync-a)
    rsync_fsync && DURABLE_TOOLS+=(rsync-a-sync)
  fi
  if [ "$HAVE_UNISON" = 1 ]; then DURABLE_TOOLS+=(unison); fi
  return 0
}

# durable_tool_run TOOL DIR N CHANGED: one timed run of TOOL copying a/ to b/
# (or the newer side over the older), then the checks.
durable_tool_run() {
  local tool=$1 dir=$2 n=$3 changed=$4 left
  sync
  case $tool in
    twinfold | before)
      # shellcheck disable=SC2034  # pane runs PROG
      if [ "$tool" = before ]; then local PROG=$TWINFOLD_BEFORE; fi
      pane "$dir" pairs.txt
      [ "$CODE" = 0 ] || note "$SECTION: the program exited with $CODE, not 0."
      expect_control "$dir/pairs.txt" "$n" "$changed" ||
        note "$SECTION: the control file after the program is not $n settled lines, $changed of them at $LATER."
      ;;
    floor-durable) direct "$dir" "$FLOOR" --copy --durable pairs.txt ;;
    rsync-a) direct "$dir" rsync -a "$DURABLE_FROM/" "$DURABLE_TO/" ;;
    rsync-a-sync) direct "$dir" rsync -a --fsync "$DURABLE_FROM/" "$DURABLE_TO/" ;;
    unison) direct "$dir" unison "$dir/a" "$dir/b" "${UNISON_FLAGS[@]}" -prefer newer ;;
  esac
  left=$(cd "$dir" && "$MAKE" differ "$n")
  [ "$left" = 0 ] || note "$SECTION: after $tool $left pairs still differ in bytes or stamps."
}

# durable_rounds DIR N CHANGED LABEL RESET WALLS: DURABLE_REPS rounds in
# which each tool takes its turn, RESET DIR run before each turn; then DIR
# removed and WALLS[tool] set to the tool's median wall time.
durable_rounds() {
  local dir=$1 n=$2 changed=$3 label=$4 reset=$5 r tool
  local -n medians_of=$6
  local -A runs=()
  for ((r = 1; r <= DURABLE_REPS; r++)); do
    for tool in $(rotated "$r" "${DURABLE_TOOLS[@]}"); do
      "$reset" "$dir"
      durable_tool_run "$tool" "$dir" "$n" "$changed"
      runs[$tool]+="$WALL "
      log "$label, run $r: $tool $(ms "$WALL")"
    done
  done
  rm -rf "$dir"
  for tool in "${DURABLE_TOOLS[@]}"; do
    # shellcheck disable=SC2086  # the list is numbers separated by spaces
    medians_of[$tool]=$(median ${runs[$tool]})
  done
}

# ---- 8. new pairs ---------------------------------------------------------------
# b/ emptied before each run: every pair is a copy to a new name.
measure_new_pairs() {
  local dir=$SCRATCH/new
  section "new pairs"
  durable_tools
  mkdir "$dir"
  log "new pairs: making $NEW_PAIRS pairs of $NEW_BYTES bytes"
  (cd "$dir" && "$MAKE" pairs "$NEW_PAIRS" pairs.txt "$NEW_BYTES")
  cp "$dir/pairs.txt" "$dir/new.txt"
  DURABLE_FROM=a DURABLE_TO=b
  durable_rounds "$dir" "$NEW_PAIRS" 0 "new pairs" new_pairs_reset NEW_WALL
}

# new_pairs_reset DIR: b/ emptied and the control file of new pairs put back.
new_pairs_reset() {
  # Without its archive unison takes b/ as new, not as emptied.
  rm -rf "$1/b" "$UNISON"
  mkdir "$1/b"
  cp "$1/new.txt" "$1/pairs.txt"
}

# ---- 9. 1 000 of 10 000 changed ---------------------------------------------------
measure_durable_changed() {
  local dir=$SCRATCH/durable
  local changed=$(((DURABLE_PAIRS + DURABLE_EVERY - 1) / DURABLE_EVERY))
  section "changed, durable"
  durable_tools
  mkdir "$dir"
  log "durable changed pairs: making the files"
  (cd "$dir" && "$MAKE" pairs "$DURABLE_PAIRS" pairs.txt)
  settle_kept "$dir"
  DURABLE_FROM=b DURABLE_TO=a
  if [ "$HAVE_UNISON" = 1 ]; then
    (cd "$dir" && unison "$dir/a" "$dir/b" "${UNISON_FLAGS[@]}" >/dev/null 2>&1) ||
      die "unison's first run on $dir failed"
  fi
  durable_rounds "$dir" "$DURABLE_PAIRS" "$changed" "durable changed pairs" durable_changed_reset DUR_WALL
}

# durable_changed_reset DIR: every DURABLE_EVERY-th pair changed again and
# the settled control file put back.
durable_changed_reset() {
  (cd "$1" && "$MAKE" reset "$DURABLE_PAIRS" "$DURABLE_EVERY")
  cp "$1/settled.txt" "$1/pairs.txt"
}

# durable_rows ROW LABEL TARGET: the program against each tool of the row.
durable_rows() {
  local row=$1 label=$2 target=$3 tool ref
  local -n walls=$4
  local tw=${walls[twinfold]} fl=${walls[floor-durable]}
  echo "| $row | $label: wall time | $(ms "$tw") | concurrent-sync floor $(ms "$fl") | $(ratio "$tw" "$fl") | ≤ ${target}× floor | $(yes_no "$tw <= $target * $fl") |"
  for tool in before rsync-a rsync-a-sync unison; do
    [ -n "${walls[$tool]:-}" ] || continue
    case $tool in
      before) ref="the program before (TWINFOLD_BEFORE)" ;;
      rsync-a) ref="\`rsync -a\`" ;;
      rsync-a-sync) ref="\`rsync -a --fsync\`" ;;
      unison) ref="\`unison -batch -times -prefer newer\`" ;;
    esac
    echo "| $row | $label: wall time | $(ms "$tw") | $ref $(ms "${walls[$tool]}") | $(ratio "$tw" "${walls[$tool]}") | — | — |"
  done
}

rows_durable() {
  [ -n "${NEW_WALL[twinfold]:-}" ] &&
    durable_rows 9 "$(grouped "$NEW_PAIRS") new $((NEW_BYTES / 1024)) KiB pairs" 1.3 NEW_WALL
  [ -n "${DUR_WALL[twinfold]:-}" ] &&
    durable_rows 10 "$(grouped "$DURABLE_PAIRS") pairs, $(grouped "$((DURABLE_PAIRS / DURABLE_EVERY))") changed" 1.1 DUR_WALL
  return 0
}
