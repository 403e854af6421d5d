#!/bin/sh
# The benchmarks refuse what they cannot time in one line, not a traceback:
# cpu_speed.py given a sanitizer build.
# usage: bench_scripts.sh SOURCE_DIR
set -u
src=$1
for tool in python3 nasm; do
  command -v $tool >/dev/null || { echo "$tool is needed"; exit 77; }
done
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/asan/cpu"
echo 'CMAKE_CXX_FLAGS:STRING=-fsanitize=address,undefined -fno-omit-frame-pointer' > "$out/asan/CMakeCache.txt"
: > "$out/asan/cpu/libnybble_cpu.a"
python3 "$src/bench/cpu_speed.py" "$out/asan" > "$out/stdout" 2> "$out/stderr"
status=$?
[ $status -ne 0 ] || { echo "cpu_speed.py: status 0 on a sanitizer build"; exit 1; }
lines=$(wc -l < "$out/stderr")
if [ "$lines" -ne 1 ] || ! grep -q "^cpu_speed.py: $out/asan: a sanitizer build" "$out/stderr"; then
  echo "cpu_speed.py on a sanitizer build, not one line:"
  cat "$out/stderr"
  exit 1
fi
