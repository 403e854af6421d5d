#!/bin/sh
# cmake --install into a fresh prefix, then the README's lines that undo
# it: nothing of nybble is left, no file and no folder of its own.
# usage: install.sh BUILD_DIR README
set -u
build=$1 readme=$2
out=$(mktemp -d) || exit 1
manifest=$build/install_manifest.txt
saved=
[ -f "$manifest" ] && { saved=$out/manifest; cp "$manifest" "$saved"; }
trap 'rm -rf "$out"' EXIT
cmake --install "$build" --prefix "$out/prefix" >/dev/null || exit 1
cp "$manifest" "$out/installed"
if [ -n "$saved" ]; then cp "$saved" "$manifest"; else rm -f "$manifest"; fi
# The README's lines, from "xargs rm" to the end of their block.
undo=$(sed -n '/^xargs rm < build\/install_manifest.txt/,/^```/p' "$readme" | sed '$d' |
  sed "s|build/install_manifest.txt|$out/installed|g")
[ -n "$undo" ] || { echo "install: no lines in $readme that undo the install"; exit 1; }
sh -c "$undo" || { echo "install: the README's lines failed:"; echo "$undo"; exit 1; }
left=$(find "$out/prefix" | grep nybble)
[ -z "$left" ] || { echo "install: left behind:"; echo "$left"; exit 1; }
