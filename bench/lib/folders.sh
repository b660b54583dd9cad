# shellcheck shell=bash
# The folder case: --add on a tree, then the first run and a run in step,
# beside rsync -a and unison on the same trees; --add alone on larger trees;
# and the bytes the same-content comparison reads. Its own table follows the
# main one. Alone: bench/run.sh folders.

FOLDER_DIRS=1000
FOLDER_FILES=10   # per directory: 10 000 files
FOLDER_BYTES=4096
FOLDER_REPS=${FOLDER_REPS:-5}
read -r -a ADD_SIZES <<<"${ADD_SIZES:-100000 1000000}"
ADD_PER_DIR=100
ADD_REPS=${ADD_REPS:-3}
SAME_PAIRS=1000    # equal files of SAME_BYTES, different times
SAME_BYTES=65536
EARLY_PAIRS=20     # files of EARLY_BYTES that differ at the first byte, or the last
EARLY_BYTES=8388608

declare -A FOLD_RUNS FOLD_RSS ADD_RUNS ADD_RSS READS
FOLD_TOOLS=()

build_folders_tool() {
  FOLDERS=$TOOLS/folders
  build_tool folders
}

# fold_keep TOOL STEP: the last direct run's time and memory under "TOOL STEP".
fold_keep() {
  FOLD_RUNS["$1 $2"]+="$WALL "
  FOLD_RSS["$1 $2"]+="$RSS "
  log "  $1 $2: $(ms "$WALL"), $(mib "$RSS")"
}

# folder_round TOOL DIR: usb/ made empty again; TOOL's first run from src/
# (after --add, for the program), then its run in step; then usb/ must equal src/.
folder_round() {
  local tool=$1 dir=$2 step
  rm -rf "$dir/usb" "$dir/pairs.txt" "$UNISON"
  mkdir "$dir/usb"
  sync
  if [ "$tool" = twinfold ]; then
    direct "$dir" "$PROG" --add src usb pairs.txt
    fold_keep twinfold add
  fi
  for step in first in-step; do
    case $tool in
      twinfold) direct "$dir" "$PROG" --yes pairs.txt ;;
      rsync) direct "$dir" rsync -a src/ usb/ ;;
      rsync-sync) direct "$dir" rsync -a --fsync src/ usb/ ;;
      unison) direct "$dir" unison "$dir/src" "$dir/usb" "${UNISON_FLAGS[@]}" ;;
    esac
    fold_keep "$tool" "$step"
  done
  diff -rq "$dir/src" "$dir/usb" >/dev/null || note "folders: after $tool usb/ differs from src/."
}

measure_folder_case() {
  local dir=$SCRATCH/folders r tool
  section "folders"
  FOLD_TOOLS=(twinfold "${PEERS[@]}")
  if rsync_fsync; then
    FOLD_TOOLS+=(rsync-sync)
  fi
  mkdir "$dir"
  log "folders: making $((FOLDER_DIRS * FOLDER_FILES)) files in $FOLDER_DIRS directories"
  "$FOLDERS" tree "$dir/src" "$FOLDER_DIRS" "$FOLDER_FILES" "$FOLDER_BYTES"
  for ((r = 1; r <= FOLDER_REPS; r++)); do
    for tool in $(rotated "$r" "${FOLD_TOOLS[@]}"); do folder_round "$tool" "$dir"; done
  done
  rm -rf "$dir"
}

# measure_add_size N: --add over N empty files in N/ADD_PER_DIR directories
# and an empty other side, then again (every file named, nothing added),
# beside find listing the same tree.
measure_add_size() {
  local n=$1 dir=$SCRATCH/add-$1 r lines
  mkdir "$dir" "$dir/b"
  log "--add, $n files: making them"
  "$FOLDERS" tree "$dir/a" "$((n / ADD_PER_DIR))" "$ADD_PER_DIR" 0
  for ((r = 1; r <= ADD_REPS; r++)); do
    rm -f "$dir/pairs.txt"
    sync
    direct "$dir" "$PROG" --add a b pairs.txt
    ADD_RUNS["$n new"]+="$WALL " ADD_RSS["$n new"]+="$RSS "
    lines=$(wc -l <"$dir/pairs.txt")
    [ "$lines" = "$n" ] || note "--add, $n files: $lines lines, not $n."
    direct "$dir" "$PROG" --add a b pairs.txt
    ADD_RUNS["$n again"]+="$WALL " ADD_RSS["$n again"]+="$RSS "
    direct "$dir" find a -type f
    ADD_RUNS["$n find"]+="$WALL " ADD_RSS["$n find"]+="$RSS "
    log "  run $r: --add $(ms "$(echo "${ADD_RUNS["$n new"]}" | awk '{print $NF}')"), again, find $(ms "$WALL")"
  done
  rm -rf "$dir"
}

measure_add_sizes() {
  local n
  section "--add"
  for n in "${ADD_SIZES[@]}"; do measure_add_size "$n"; done
}

# read_count DIR NAME: the bytes a dry run over DIR/pairs.txt read by system
# calls, less those of a dry run over an empty control file and the control
# file's own: what the comparisons read.
read_count() {
  local dir=$1 name=$2 rchar code base
  : >"$dir/empty.txt"
  (cd "$dir" && "$FOLDERS" read "$dir/res" "$PROG" -n --yes empty.txt)
  read -r base code <"$dir/res"
  (cd "$dir" && "$FOLDERS" read "$dir/res" "$PROG" -n --yes pairs.txt)
  read -r rchar code <"$dir/res"
  [ "$code" = 0 ] || note "bytes read, $name: the dry run exited with $code."
  READS[$name]=$((rchar - base - $(stat -c %s "$dir/pairs.txt")))
  log "  $name: ${READS[$name]} bytes read"
}

measure_compare_reads() {
  local at
  section "bytes read"
  "$FOLDERS" equal "$SCRATCH/same" "$SAME_PAIRS" "$SAME_BYTES" -1
  read_count "$SCRATCH/same" same
  for at in 0 $((EARLY_BYTES - 1)); do
    "$FOLDERS" equal "$SCRATCH/differ-$at" "$EARLY_PAIRS" "$EARLY_BYTES" "$at"
    read_count "$SCRATCH/differ-$at" "differ-$at"
    rm -rf "$SCRATCH/differ-$at"
  done
  rm -rf "$SCRATCH/same"
}

FOLDER_NOTES_FROM=0  # the notes taken from here on are the folder case's

measure_folders() {
  FOLDER_NOTES_FROM=${#NOTES[@]}
  build_folders_tool
  measure_folder_case
  measure_add_sizes
  measure_compare_reads
}

# fold_cell KEY: "median ms, peak MiB" of the folder runs under KEY, or —.
fold_cell() {
  [ -n "${FOLD_RUNS[$1]:-}" ] || {
    echo "—"
    return
  }
  # shellcheck disable=SC2086
  echo "$(ms "$(median ${FOLD_RUNS[$1]})"), $(mib "$(maximum ${FOLD_RSS[$1]})")"
}

add_cell() {
  # shellcheck disable=SC2086
  echo "$(ms "$(median ${ADD_RUNS[$1]})"), $(mib "$(maximum ${ADD_RSS[$1]})")"
}

# The column head of a tool, and the row head of a step.
fold_label() {
  case $1 in
    twinfold) echo TWINFOLD ;;
    rsync) echo "rsync -a" ;;
    rsync-sync) echo "rsync -a --fsync" ;;
    add) echo "\`--add\`" ;;
    first) echo "first run (every file copied)" ;;
    in-step) echo "run in step" ;;
    *) echo "$1" ;;
  esac
}

print_folders_table() {
  local step tool n row part lo hi
  echo
  echo "#### Two folders: $((FOLDER_DIRS * FOLDER_FILES)) files of $FOLDER_BYTES bytes in $FOLDER_DIRS directories, one side empty"
  echo
  for part in folders --add "bytes read"; do
    [ -n "${LOADS[$part]:-}" ] || continue
    # shellcheck disable=SC2086
    lo=$(minimum ${LOADS[$part]}) hi=$(maximum ${LOADS[$part]})
    echo "Load average (1 min) as the runs of \"$part\" began: $lo–$hi ($(nproc) cores)."
  done
  echo "Medians of $FOLDER_REPS rounds (--add alone: $ADD_REPS), the tools in turn; peak memory the largest run's. No terminal:"
  echo "the program with \`--yes\`. rsync -a syncs no file to disk; the program and \`--fsync\` do."
  echo
  row="| step |"
  for tool in "${FOLD_TOOLS[@]}"; do row+=" $(fold_label "$tool") |"; done
  echo "$row"
  echo "|---|$(printf -- '---|%.0s' "${FOLD_TOOLS[@]}")"
  for step in add first in-step; do
    row="| $(fold_label "$step") |"
    for tool in "${FOLD_TOOLS[@]}"; do row+=" $(fold_cell "$tool $step") |"; done
    echo "$row"
  done
  echo
  echo "| \`--add\`, one side empty | new pairs | again, nothing new | find -type f |"
  echo "|---|---|---|---|"
  for n in "${ADD_SIZES[@]}"; do
    echo "| $(grouped "$n") files in $(grouped $((n / ADD_PER_DIR))) directories | $(add_cell "$n new") | $(add_cell "$n again") | $(add_cell "$n find") |"
  done
  echo
  echo "| same-content comparison (dry run) | bytes read | both files whole |"
  echo "|---|---|---|"
  echo "| $(grouped "$SAME_PAIRS") equal pairs of $SAME_BYTES bytes | $(grouped "${READS[same]}") | $(grouped $((2 * SAME_PAIRS * SAME_BYTES))) |"
  echo "| $EARLY_PAIRS pairs of $EARLY_BYTES bytes differing at the first byte | $(grouped "${READS[differ-0]}") | $(grouped $((2 * EARLY_PAIRS * EARLY_BYTES))) |"
  echo "| $EARLY_PAIRS pairs of $EARLY_BYTES bytes differing at the last byte | $(grouped "${READS[differ-$((EARLY_BYTES - 1))]}") | $(grouped $((2 * EARLY_PAIRS * EARLY_BYTES))) |"
  local i
  for ((i = FOLDER_NOTES_FROM; i < ${#NOTES[@]}; i++)); do
    [ "$i" = "$FOLDER_NOTES_FROM" ] && echo && echo "Noted during these runs:"
    echo "- ${NOTES[$i]}"
  done
}
