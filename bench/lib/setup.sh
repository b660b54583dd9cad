# shellcheck shell=bash
# What the runs need: packages installed as root when missing, the release
# program, faultfs and the bench tools built, the peers found, the scratch made.

APT_READY=0
apt_install() {
  [ "$(id -u)" = 0 ] || return 1
  if [ "$APT_READY" = 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || return 1
    APT_READY=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null 2>&1
}

# build_programs: tmux and libfuse3 installed when missing, then the release
# program and faultfs built in BUILD and the bench tools in TOOLS.
build_programs() {
  local tool
  command -v tmux >/dev/null || apt_install tmux || die "tmux is needed and could not be installed"
  pkg-config --exists fuse3 2>/dev/null || apt_install fuse3 libfuse3-dev pkg-config ||
    log "libfuse3 is missing and could not be installed: the share's rows are left out"
  log "building the release program and faultfs in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTWINFOLD_TESTS=OFF \
    -DTWINFOLD_FAULTFS=ON >&2
  cmake --build "$BUILD" >&2
  mkdir -p "$TOOLS"
  for tool in floor measure makedata; do build_tool "$tool"; done
}

# build_tool NAME: bench/NAME.cc built into TOOLS/NAME with the program's os library.
build_tool() {
  "${CXX:-g++}" -std=c++20 -O2 -Wall -Wextra -Wpedantic -I"$BUILD/include-roots/os" \
    "$ROOT/bench/$1.cc" "$BUILD/libtwinfold_os.a" -o "$TOOLS/$1"
}

# find_peers: rsync and unison installed when missing; sets HAVE_RSYNC,
# HAVE_UNISON, HAVE_SHARE (faultfs and /dev/fuse there) and PEERS.
find_peers() {
  HAVE_RSYNC=1
  if ! command -v rsync >/dev/null; then
    log "installing rsync"
    apt_install rsync || HAVE_RSYNC=0
    command -v rsync >/dev/null || HAVE_RSYNC=0
    [ "$HAVE_RSYNC" = 1 ] || note "rsync is not installed and could not be installed (no network?): its row is left out."
  fi
  HAVE_UNISON=1
  if ! command -v unison >/dev/null; then
    log "installing unison"
    apt_install unison || HAVE_UNISON=0
    command -v unison >/dev/null || HAVE_UNISON=0
    [ "$HAVE_UNISON" = 1 ] || note "unison is not installed and could not be installed (no network?): its rows say so."
  fi
  # Two-way, unattended, times kept, permissions not compared.
  UNISON_FLAGS=(-batch -times -perms 0 -ui text)
  FAULTFS=$BUILD/tests/faultfs
  HAVE_SHARE=1
  if [ ! -x "$FAULTFS" ] || [ ! -c /dev/fuse ]; then
    HAVE_SHARE=0
    note "faultfs was not built (no libfuse3) or /dev/fuse is missing: the share's rows say so."
  fi
  PEERS=()
  if [ "$HAVE_RSYNC" = 1 ]; then PEERS+=(rsync); fi
  if [ "$HAVE_UNISON" = 1 ]; then PEERS+=(unison); fi
}

# rsync_fsync: true when rsync is here and has --fsync, which older rsync has not.
rsync_fsync() { [ "$HAVE_RSYNC" = 1 ] && rsync --help 2>/dev/null | grep -- --fsync >/dev/null; }

# make_scratch: the scratch directory the data is made in, and where the tools are.
make_scratch() {
  SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/twinfold-bench.XXXXXX")
  MAKE=$TOOLS/makedata
  FLOOR=$TOOLS/floor
  export UNISON=$SCRATCH/unison  # its archives and log, away from the user's
}
