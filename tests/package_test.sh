#!/usr/bin/env bash
# `cpack -G DEB` makes a package of the program, its manual page, its bash
# completion and the licence as the copyright file, under /usr, with its
# dependencies computed; nothing else (no test, no benchmark, no faultfs).
# Skips (77) without the tools CPack's DEB generator needs.
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
for tool in dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi
debs=("$work"/twinfold_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no package made"; cat "$work/log"; exit 1; }
deb=${debs[0]}

# Its files: exactly these, besides the directories that hold them.
dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -v '/$' | sort >"$work/files"
printf '%s\n' ./usr/bin/twinfold ./usr/share/doc/twinfold/copyright \
  ./usr/share/man/man1/twinfold.1 ./usr/share/bash-completion/completions/twinfold |
  sort >"$work/want"
diff -u "$work/want" "$work/files" || fail "the package holds other files than these"

for field in Package:twinfold Section:utils Priority:optional; do
  [ "$(dpkg-deb --field "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "${field%%:*} is not ${field#*:}"
done
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "dependencies not computed: '$depends'"
# GLib, which the trash loads when it is first used, is no linked library.
[[ $depends == *libglib2.0-0* ]] || fail "GLib is not among the dependencies: '$depends'"
[[ $(dpkg-deb --field "$deb" Maintainer) == *'<'*'@'*'>' ]] || fail "no maintainer with an address"
[ -n "$(dpkg-deb --field "$deb" Description)" ] || fail "no description"

mkdir "$work/root"
dpkg-deb --extract "$deb" "$work/root"
cmp -s "$work/root/usr/share/doc/twinfold/copyright" "$source_dir/LICENSE" ||
  fail "the copyright file is not the licence"
cmp -s "$work/root/usr/share/man/man1/twinfold.1" "$source_dir/docs/twinfold.1" ||
  fail "the manual page is not docs/twinfold.1"
cmp -s "$work/root/usr/share/bash-completion/completions/twinfold" "$source_dir/completion/twinfold" ||
  fail "the bash completion is not completion/twinfold"
"$work/root/usr/bin/twinfold" --version | grep -q '^twinfold (TWINFOLD) ' ||
  fail "the packaged program does not run"
file "$work/root/usr/bin/twinfold" | grep -q ', stripped' || fail "the program is not stripped"

[ "$failures" -eq 0 ] && echo "package: all checks passed"
exit $((failures > 0))
