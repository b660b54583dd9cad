# shellcheck shell=bash
# Progress lines on standard error, and the notes listed under the table.

NOTES=()

log() { printf "[%4ds] %s\n" "$SECONDS" "$*" >&2; }
note() { NOTES+=("$*"); log "note: $*"; }
die() {
  log "bench: $*"
  exit 1
}
