# shellcheck shell=bash
# The slow share: faultfs serving a directory through FUSE, mounted and taken down again.

MOUNTED=    # the share's mount point while faultfs serves it
MOUNT_PID=  # faultfs's process

# mount_share SOURCE MOUNT_POINT LATENCY_US [FUSE-OPTIONS]: faultfs serving
# SOURCE at MOUNT_POINT; false when it did not mount within 10 s.
mount_share() {
  local source=$1 mnt=$2 latency=$3 extra=${4:+,$4}
  "$FAULTFS" "$source" "$mnt" -f "--latency-us=$latency" \
    -o "attr_timeout=0,entry_timeout=0$extra" >"$SCRATCH/faultfs.log" 2>&1 &
  MOUNT_PID=$!
  local until=$((SECONDS + 10))
  while [ $SECONDS -lt $until ]; do
    if [ "$(stat -c %d "$mnt")" != "$(stat -c %d "$mnt/..")" ]; then
      MOUNTED=$mnt
      return 0
    fi
    kill -0 "$MOUNT_PID" 2>/dev/null || break
    sleep 0.05
  done
  log "faultfs did not mount $mnt: $(cat "$SCRATCH/faultfs.log")"
  kill "$MOUNT_PID" 2>/dev/null || true
  MOUNT_PID=
  return 1
}
unmount_share() {
  if [ -n "$MOUNTED" ]; then
    # One still busy is detached, so that faultfs ends and the wait below returns.
    umount "$MOUNTED" 2>/dev/null || fusermount3 -u "$MOUNTED" 2>/dev/null ||
      umount -l "$MOUNTED" 2>/dev/null || fusermount3 -uz "$MOUNTED" 2>/dev/null || true
    MOUNTED=
  fi
  if [ -n "$MOUNT_PID" ]; then
    for _ in $(seq 50); do kill -0 "$MOUNT_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$MOUNT_PID" 2>/dev/null || true
    wait "$MOUNT_PID" 2>/dev/null || true
    MOUNT_PID=
  fi
}
