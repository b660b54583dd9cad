#!/usr/bin/env bash
# Builds TWINFOLD and runs it: on the control file given, or else on a scratch
# copy of the bundled demo pairs, so that no file of yours is touched. The
# scratch copy is removed when the demo ends; DEMO_KEEP=1 keeps it and says
# where it is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Ninja where it is installed, else CMake's default generator; a build tree
# already configured keeps the generator it was made with.
generator=()
if [ ! -f "$top/build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$top" -B "$top/build" "${generator[@]}" >/dev/null
cmake --build "$top/build" --target twinfold >/dev/null
if [ $# -gt 0 ]; then exec "$top/build/twinfold" "$@"; fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/twinfold-demo-XXXXXX")
if [ "${DEMO_KEEP:-}" != 1 ]; then trap 'rm -rf "$scratch"' EXIT; fi
cp -R "$top/demo/files/." "$scratch/"
"$top/demo/stamps.sh" "$scratch"
cd "$scratch"
status=0
"$top/build/twinfold" pairs.txt || status=$?
printf '\nThe demo ran in %s (exit status %d). Its control file is now:\n\n' "$scratch" "$status"
cat pairs.txt
if [ "${DEMO_KEEP:-}" = 1 ]; then
  printf '\nThe demo files are kept in %s.\n' "$scratch"
else
  printf '\nThat directory is now removed (DEMO_KEEP=1 demo/run.sh keeps it).\n'
fi
