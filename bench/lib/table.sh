# shellcheck shell=bash
# The markdown table on standard output: the machine and the runs, one group of
# rows per measured part, the notes on what the references are, and the notes
# taken during the runs.

# per N: the program's in-step wall time per pair at N pairs.
per() { calc "${TW_WALL[$1]} / $1"; }

# table_header: the machine, the commit, the run counts and the load, then the column heads.
table_header() {
  local cpu commit part lo hi load_text="" high_load=""
  cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
  commit=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
  if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    commit="$commit with local changes"
  fi
  # The 1-minute load average when the runs began, per part; high when above half the cores.
  for part in "${SECTIONS[@]}"; do
    [ -n "${LOADS[$part]:-}" ] || continue
    # shellcheck disable=SC2086
    lo=$(minimum ${LOADS[$part]}) hi=$(maximum ${LOADS[$part]})
    load_text+="${load_text:+; }$part $lo–$hi"
    [ "$(calc "$hi > $(nproc) / 2")" = 1 ] && high_load+="${high_load:+, }$part (up to $hi)"
  done
  echo "### TWINFOLD benchmark, $(date '+%Y-%m-%d %H:%M %Z')"
  echo
  echo "$(nproc) cores ($cpu), Linux $(uname -r), scratch on $(df --output=fstype "$SCRATCH" | tail -n 1),"
  echo "commit $commit. Program runs in a ${PANE_SIZE:-80x25} tmux pane, keys on standard input."
  echo "Wall times are medians (in step: ${REPS[1000]}/${REPS[10000]}/${REPS[100000]} runs;"
  echo "changed: $CHANGED_REPS; copy: $BIG_REPS; share: $SHARE_REPS; small copies: $SMALL_REPS; conflicts: $CONFLICT_REPS); peak memory"
  echo "and terminal bytes the largest of the runs. Tools compared take turns within each round."
  echo "Load average (1 min) as the runs began: $load_text."
  if [ -n "$high_load" ]; then
    echo "**The load was high** (above half of the $(nproc) cores) during: $high_load; other work shared the machine."
  fi
  echo
  echo "| # | measure | TWINFOLD | reference | TWINFOLD ÷ ref | target | met |"
  echo "|---|---|---|---|---|---|---|"
}

# rows_in_step: row 1, wall time, time per pair, peak memory and terminal bytes at each size;
# the targets apply at 100 000 pairs.
rows_in_step() {
  local big=100000 n label target met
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
}

# rows_changed: row 2, the changed pairs' copy against the floor and rsync.
rows_changed() {
  local ch=${CH_WALL[twinfold]} label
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
}

# rows_big_copy: row 3, the large file's copy against cp and the floor, and its peak memory.
rows_big_copy() {
  local bw=${BIG_WALL[twinfold]} label rss_max
  rss_max=$(maximum "${TW_RSS[@]}")
  label="copy of one $BIG_MIB MiB file (page-cached)"
  echo "| 3 | $label | $(rate "$bw") ($(ms "$bw")) | \`cp --preserve=timestamps\` $(rate "${BIG_WALL[cp]}") ($(ms "${BIG_WALL[cp]}")) | $(ratio "$bw" "${BIG_WALL[cp]}") time | ≤ 1.2× cp | $(yes_no "$bw <= 1.2 * ${BIG_WALL[cp]}") |"
  echo "| 3 | $label, durable | $(rate "$bw") | \`cp\` then \`sync --data\` on the copy $(rate "${BIG_WALL[cp-sync]}") ($(ms "${BIG_WALL[cp-sync]}")) | $(ratio "$bw" "${BIG_WALL[cp-sync]}") time | no slower than cp + sync (≤ 1.0×) | $(yes_no "$bw <= ${BIG_WALL[cp-sync]}") |"
  echo "| 3 | $label | $(rate "$bw") | floor, 16384-byte read/write loop $(rate "${BIG_WALL[floor]}") | $(ratio "$bw" "${BIG_WALL[floor]}") time | — | — |"
  echo "| 3 | $label | $(rate "$bw") | floor, 16384-byte loop + fdatasync $(rate "${BIG_WALL[floor-sync]}") | $(ratio "$bw" "${BIG_WALL[floor-sync]}") time | — | — |"
  echo "| 3 | $label: peak memory | $(mib "$BIG_RSS") | in-step runs up to $(mib "$rss_max") | — | < 8 MiB | $(yes_no "$BIG_RSS < 8192") |"
}

# rows_growth: row 4, how time per pair and peak memory change from 1 000 to 100 000 pairs.
rows_growth() {
  local growth fl_growth flat m1 m2 f1 f2 rss_spread
  rss_spread=$(calc "$(maximum "${TW_RSS[@]}") - $(minimum "${TW_RSS[@]}")")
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
}

# rows_peers: row 5, in step on the local disk against rsync and unison.
rows_peers() {
  local tw=${TW_WALL[$PEER_PAIRS]} label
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
}

# rows_share: row 6, in step with B on the share, per setup, against rsync and unison.
rows_share() {
  local target="20× faster (≤ 0.05×)" setup latency fuse_extra label tw who ref what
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
}

# rows_small: row 7, many small changed files copied durably, against rsync with --fsync.
rows_small() {
  local tw=${SMALL_WALL[twinfold]} label ref
  label="$(grouped "$SMALL_PAIRS") changed files of $((SMALL_BYTES / 1024)) KiB, each copy durable"
  if [ -n "${SMALL_WALL[rsync-a-sync]:-}" ]; then
    ref=${SMALL_WALL[rsync-a-sync]}
    echo "| 7 | $label: wall time | $(ms "$tw") | \`rsync -a --fsync b/ a/\` $(ms "$ref") | $(faster "$tw" "$ref") | 2× faster (≤ 0.5×) | $(yes_no "$tw <= 0.5 * $ref") |"
    echo "| 7 | $label: time per copy | $(us_per "$tw" "$SMALL_PAIRS") | rsync $(us_per "$ref" "$SMALL_PAIRS") | $(ratio "$tw" "$ref") | | |"
  else
    echo "| 7 | $label: wall time | $(ms "$tw") | rsync with --fsync: not installed | — | 2× faster (≤ 0.5×) | — |"
  fi
}

# table_notes: what the references are and how every run is checked, then the notes of the runs.
table_notes() {
  local n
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

print_table() {
  table_header
  rows_in_step
  rows_changed
  rows_big_copy
  rows_growth
  rows_peers
  rows_share
  rows_small
  rows_conflicts
  rows_durable
  print_look_rows
  table_notes
}
