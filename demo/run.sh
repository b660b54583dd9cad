#!/usr/bin/env bash
# Builds TWINFOLD and runs it: on the control file given, or else on a scratch
# copy of the bundled demo pairs, so that no file of yours is touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target twinfold >/dev/null
if [ $# -gt 0 ]; then exec "$top/build/twinfold" "$@"; fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/twinfold-demo-XXXXXX")
cp -R "$top/demo/files/." "$scratch/"
"$top/demo/stamps.sh" "$scratch"
cd "$scratch"
status=0
"$top/build/twinfold" pairs.txt || status=$?
printf '\nThe demo ran in %s (exit status %d). Its control file is now:\n\n' "$scratch" "$status"
cat pairs.txt
