#!/bin/sh
# Gives a copy of the demo files in DIR the stamps that tell their story: the
# laptop's plan is newer, the notes agree. Used by run.sh and by the test that
# keeps the README's pictures of the demo true.
set -eu
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
cd "$1"
touch -d '2024-03-01 09:00:00' home/plan.txt
touch -d '2024-03-04 18:30:00' usb/plan.txt
touch -d '2024-02-11 12:00:00' home/letter.txt
touch -d '2024-01-20 08:15:00' home/notes.txt usb/notes.txt
