#!/usr/bin/env bash
# TWINFOLD benchmark: the release program beside an open-based floor
# (bench/floor.cc) and the tools a user would pick instead: rsync, unison and
# cp, locally and with one side on a slow share (faultfs), every pair of
# figures measured in the same run on data made here in a scratch directory.
# Prints a markdown table on standard output and its progress on standard
# error. Usage: bench/run.sh [folders|durable|--look]  (folders: the folder
# case alone; durable: rows 9 and 10 alone; --look: rows 11 to 13 alone,
# LOOK_BEFORE=PROGRAM adding an earlier build to their rounds)
#
# This file holds the settings and the order of the parts; the functions are
# in bench/lib/, sourced here so that the options below hold in them too.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build-bench
TOOLS=$BUILD/bench-tools
PROG=$BUILD/twinfold
LIB=$ROOT/bench/lib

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
CONFLICT_PAIRS=10000        # settled pairs, every CONFLICT_EVERY-th a conflict
CONFLICT_EVERY=100
CONFLICT_REPS=5
NEW_PAIRS=10000             # rows 8 and 9: durable copies of small files
NEW_BYTES=4096
DURABLE_PAIRS=10000
DURABLE_EVERY=10
DURABLE_REPS=3
MARK=TWINFOLD-BENCH-END  # written after each pane run: all output before it has arrived
DEADLINE=300             # seconds one run may take before the benchmark gives up

SCRATCH=

# shellcheck source=lib/log.sh
source "$LIB/log.sh"
# shellcheck source=lib/numbers.sh
source "$LIB/numbers.sh"
# shellcheck source=lib/measure.sh
source "$LIB/measure.sh"
# shellcheck source=lib/share.sh
source "$LIB/share.sh"
# shellcheck source=lib/runs.sh
source "$LIB/runs.sh"
# shellcheck source=lib/setup.sh
source "$LIB/setup.sh"
# shellcheck source=lib/sections.sh
source "$LIB/sections.sh"
# shellcheck source=lib/table.sh
source "$LIB/table.sh"
# shellcheck source=lib/conflicts.sh
source "$LIB/conflicts.sh"
# shellcheck source=lib/folders.sh
source "$LIB/folders.sh"
# shellcheck source=lib/durable.sh
source "$LIB/durable.sh"
# shellcheck source=lib/look.sh
source "$LIB/look.sh"

cleanup() {
  stop_tmux
  unmount_share
  if [ -n "$SCRATCH" ]; then rm -rf "$SCRATCH"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

build_programs
find_peers
make_scratch

# bench/run.sh folders: the folder case alone, and its table.
if [ "${1:-}" = folders ]; then
  measure_folders
  print_folders_table
  exit 0
fi
if [ "${1:-}" = durable ]; then
  measure_new_pairs
  measure_durable_changed
  table_header
  rows_durable
  exit 0
fi
if [ "${1:-}" = --look ]; then
  measure_look
  table_header
  print_look_rows
  table_notes
  exit 0
fi

measure_in_step       # row 1, and row 5's peers at PEER_PAIRS
measure_changed       # row 2
measure_big_copy      # row 3
measure_share         # row 6
measure_small_copies  # row 7
measure_conflicts     # row 8
measure_new_pairs     # row 9
measure_durable_changed  # row 10
measure_look          # rows 11 to 13

print_table           # row 4 is drawn from row 1's runs

measure_folders       # the folder case, --add alone, the comparison's bytes read
print_folders_table
