# shellcheck shell=bash
# The measured parts, numbered as the table's rows: each makes its data, runs
# the tools in turns and keeps the medians (and peaks) that the table prints.

# Results by pair count (in step), by tool (copies) or by share setup and tool.
declare -A TW_WALL FL_WALL TW_RSS FL_RSS TW_BYTES PEER_WALL PEER_RSS
declare -A CH_WALL BIG_WALL SHARE_WALL SHARE_OK SMALL_WALL
BIG_RSS=0

# ---- 1. in-step runs ---------------------------------------------------------
# At PEER_PAIRS rsync and unison take their turns in the same rounds.
measure_in_step() {
  local n
  section "in step"
  for n in "${SIZES[@]}"; do in_step_size "$n"; done
}

# in_step_size N: REPS[N] rounds of in-step runs over N settled pairs.
in_step_size() {
  local n=$1 dir=$SCRATCH/instep-$1 print r who
  local tools=(twinfold floor) twb=()
  local -A walls=() rsss=()
  mkdir "$dir"
  log "in step, $n pairs: making the files"
  (cd "$dir" && "$MAKE" pairs "$n" pairs.txt)
  settle_kept "$dir"
  if [ "$n" = "$PEER_PAIRS" ]; then
    tools+=("${PEERS[@]}")
    if [ "$HAVE_UNISON" = 1 ]; then
      log "in step, $n pairs: unison's first run, which builds its archive (not timed)"
      (cd "$dir" && unison "$dir/a" "$dir/b" "${UNISON_FLAGS[@]}" >/dev/null 2>&1) ||
        die "unison's first run on $dir failed"
    fi
  fi
  print=$(cd "$dir" && "$MAKE" fingerprint "$n")
  # shellcheck disable=SC2004  # REPS is associative: its key is n's value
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
  rm -rf "$dir"
}

# ---- 2. 10% changed ------------------------------------------------------------
measure_changed() {
  local dir=$SCRATCH/changed r tool
  local tools=(twinfold floor floor-sync)
  local -A runs=()
  section "10% changed"
  [ "$HAVE_RSYNC" = 1 ] && tools+=(rsync)
  # Older rsync has no --fsync; its like-for-like row is then left out.
  rsync_fsync && tools+=(rsync-sync)
  mkdir "$dir"
  log "changed pairs: making the files"
  (cd "$dir" && "$MAKE" pairs "$CHANGED_PAIRS" pairs.txt)
  settle_kept "$dir"
  for ((r = 1; r <= CHANGED_REPS; r++)); do
    for tool in "${tools[@]}"; do
      # The same start for every tool: the changed pairs and the control file made again.
      copy_run "$tool" "$dir" "$CHANGED_PAIRS" "$CHANGED_EVERY"
      runs[$tool]+="$WALL "
      log "changed pairs, run $r: $tool $(ms "$WALL")"
    done
  done
  rm -rf "$dir"
  for tool in "${tools[@]}"; do
    # shellcheck disable=SC2086  # the list is numbers separated by spaces
    CH_WALL[$tool]=$(median ${runs[$tool]})
  done
}

# ---- 3. one 1 GiB copy ---------------------------------------------------------
measure_big_copy() {
  local dir=$SCRATCH/big r tool
  local tools=(twinfold cp cp-sync floor floor-sync)
  local -A runs=()
  section "1 GiB copy"
  mkdir "$dir"
  log "making a $BIG_MIB MiB file"
  (cd "$dir" && "$MAKE" big src "$BIG_MIB")
  cat "$dir/src" >/dev/null
  for ((r = 1; r <= BIG_REPS; r++)); do
    for tool in "${tools[@]}"; do
      big_copy_run "$tool" "$dir" "$r"
      runs[$tool]+="$WALL "
      log "$BIG_MIB MiB copy, run $r: $tool $(ms "$WALL") ($(rate "$WALL"))"
    done
  done
  rm -rf "$dir"
  for tool in "${tools[@]}"; do
    # shellcheck disable=SC2086
    BIG_WALL[$tool]=$(median ${runs[$tool]})
  done
}

# big_copy_run TOOL DIR ROUND: TOOL timed copying DIR/src to a fresh DIR/dst,
# then the check of the copy's size and stamp (and bytes in the first round).
big_copy_run() {
  local tool=$1 dir=$2 r=$3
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
}

# ---- 6. in step with B on a share (rows 5, peers in step, come from section 1) ------
# a/NNN local, mnt/NNN through faultfs (its source is b/); the control file
# and the current directory stay local.
measure_share() {
  local dir=$SCRATCH/share print setup
  [ "$HAVE_SHARE" = 1 ] || return 0
  mkdir "$dir" "$dir/mnt"
  log "share, $SHARE_PAIRS pairs: making the files"
  (cd "$dir" && "$MAKE" pairs "$SHARE_PAIRS" new.txt)
  sed 's# b/# mnt/#' "$dir/new.txt" >"$dir/new-share.txt"
  print=$(cd "$dir" && "$MAKE" fingerprint "$SHARE_PAIRS")
  for setup in "${SHARE_SETUPS[@]}"; do share_setup_runs "$dir" "$print" "$setup"; done
  rm -rf "$dir"
}

# share_setup_runs DIR PRINT SETUP: the share mounted as SETUP says, the pairs
# settled on it, then SHARE_REPS rounds of the program and its peers in step.
share_setup_runs() {
  local dir=$1 print=$2 setup=$3 latency fuse_extra r who
  local -A walls=()
  read -r latency fuse_extra <<<"$setup"
  if ! mount_share "$dir/b" "$dir/mnt" "$latency" "$fuse_extra"; then
    note "share ($setup): faultfs could not mount; the row is left out."
    return 0
  fi
  section "share, $(ms_per_call "$latency") per call${fuse_extra:+, $fuse_extra}"
  log "share, $latency µs per call${fuse_extra:+ ($fuse_extra)}: settling and warming"
  cp "$dir/new-share.txt" "$dir/pairs.txt"
  settle_kept "$dir"
  if [ "$HAVE_UNISON" = 1 ]; then
    (cd "$dir" && unison "$dir/a" "$dir/mnt" "${UNISON_FLAGS[@]}" >/dev/null 2>&1) ||
      die "unison's first run on the share failed"
  fi
  same_status "$dir" "$SHARE_PAIRS" "$print" || note "share ($setup): settling changed a file."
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
  SHARE_OK[$setup]=1
  unmount_share
}

# ---- 7. many small durable copies ----------------------------------------------
measure_small_copies() {
  local dir=$SCRATCH/small r tool
  local tools=(twinfold)
  local -A walls=()
  section "small copies"
  rsync_fsync && tools+=(rsync-a-sync)
  mkdir "$dir"
  log "$SMALL_PAIRS changed files of $SMALL_BYTES bytes: making the files"
  (cd "$dir" && "$MAKE" pairs "$SMALL_PAIRS" pairs.txt "$SMALL_BYTES")
  settle_kept "$dir"
  for ((r = 1; r <= SMALL_REPS; r++)); do
    for tool in $(rotated "$r" "${tools[@]}"); do
      copy_run "$tool" "$dir" "$SMALL_PAIRS" 1 "$SMALL_BYTES"
      walls[$tool]+="$WALL "
      log "small copies, run $r: $tool $(ms "$WALL")"
    done
  done
  for tool in "${tools[@]}"; do
    # shellcheck disable=SC2086
    SMALL_WALL[$tool]=$(median ${walls[$tool]})
  done
  rm -rf "$dir"
}
