#!/bin/sh
# The Debian package: built by cpack from this build, with the files that
# cmake --install puts, sensible metadata, and nothing lintian objects to.
# usage: package.sh BUILD_DIR VERSION WITH_DOSRUN(ON|OFF) WITH_COM_FILES(ON|OFF) CHANGELOG
set -u
build=$1 version=$2 dosrun=$3 com=$4 changelog=$5
for tool in dpkg-deb dpkg-shlibdeps file lintian; do
  command -v $tool >/dev/null || { echo "$tool is needed (.ci/deps installs it)"; exit 77; }
done
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
status=0
fail() { echo "package: $*"; status=1; }

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$out/cpack.log"; fail "no .deb made"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = nybble ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Description)" ] || fail "no Description"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
field Depends | grep -q 'libc6' || fail "Depends '$(field Depends)' lacks libc6"

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
expect="./usr/bin/keyhex ./usr/bin/hexbits ./usr/bin/wordhex
./usr/share/man/man1/keyhex.1.gz ./usr/share/man/man1/hexbits.1.gz ./usr/share/man/man1/wordhex.1.gz
./usr/share/doc/nybble/copyright ./usr/share/doc/nybble/changelog.gz"
if [ "$dosrun" = ON ]; then
  expect="$expect ./usr/bin/dosrun ./usr/share/man/man1/dosrun.1.gz ./usr/share/nybble/gdb/dosrun.gdb"
  field Depends | grep -q 'libx86emu' && fail "Depends '$(field Depends)' still has libx86emu"
fi
if [ "$com" = ON ]; then
  expect="$expect
./usr/share/nybble/dos/keyhex.com ./usr/share/nybble/dos/hexbits.com ./usr/share/nybble/dos/wordhex.com"
fi
for f in $expect; do
  echo "$files" | grep -qx "$f" || fail "$f is missing"
done
# Nothing else: no tests, no libraries, no headers.
echo "$files" | grep -v '/$' | while read -r f; do
  echo "$expect" | tr ' ' '\n' | grep -qx "$f" || { echo "package: $f should not be in it"; exit 1; }
done || status=1

# The version the package carries is the one the programs print.
dpkg-deb -x "$deb" "$out/root"
[ "$("$out/root/usr/bin/keyhex" --version)" = "keyhex (nybble) $version" ] || fail "keyhex --version disagrees"
gzip -dc "$out/root/usr/share/man/man1/keyhex.1.gz" | grep -q "nybble $version" || fail "keyhex.1 shows another version"
top=$(dpkg-parsechangelog -l "$changelog" -S Version)
[ "$top" = "$version" ] || fail "the changelog's latest entry is $top, not $version"

# Debian's own checks, with every tag shown and any error or warning a failure.
tags=$(lintian --fail-on error,warning --display-info --pedantic "$deb" 2>&1) || fail "lintian reports errors or warnings"
[ -z "$tags" ] || echo "$tags"
exit $status
