#!/usr/bin/env python3
"""nybble::cpu's instructions per second on keyhex's loop, beside the same
work in C++, measured side by side in one run, on the library as built,
for the 8086 and (where the build has one) the 80286; then its
disassembler's, beside formatting a trace line's registers. Given two or
more build directories (an older one first, say), it runs their loops in
turn, several times over, and reports each one's median and its ratio to
the first's. Each build's program is compiled on the headers of the tree
it was configured from.

usage: bench/cpu_speed.py [BUILD_DIR...]   (default: build; needs c++ and nasm)
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ROUNDS = 3  # of each build's loop, alternating, where there are several


def sanitized(build):
    """Whether the build was configured with -fsanitize, as the debug preset is."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            return any(line.startswith("CMAKE_CXX_FLAGS") and "-fsanitize" in line for line in cache)
    except OSError:
        return False


def source_of(build):
    """The source tree a build directory was configured from, whose cpu/
    headers its library was built with."""
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"cpu_speed.py: {build}: no CMAKE_HOME_DIRECTORY in its CMakeCache.txt")


def main():
    builds = sys.argv[1:] or [os.path.join(ROOT, "build")]
    with tempfile.TemporaryDirectory() as tmp:
        def build_with(name, build, exe, defines=()):
            exe = os.path.join(tmp, exe)
            library = os.path.join(build, "cpu", "libnybble_cpu.a")
            if not os.path.exists(library):
                sys.exit(f"cpu_speed.py: {library}: not built")
            if sanitized(build):
                sys.exit(f"cpu_speed.py: {build}: a sanitizer build, which cannot be timed: give a release build")
            subprocess.run(["c++", "-std=c++20", "-O2", *defines, "-I", os.path.join(source_of(build), "cpu"),
                            "-o", exe, os.path.join(HERE, name + ".cpp"), library], check=True)
            return exe

        com = os.path.join(tmp, "loop.com")
        subprocess.run(["nasm", "-f", "bin", "-o", com, os.path.join(HERE, "cpu_loop.asm")], check=True)
        # Each build's 8086, and its 80286 where it has one.
        runs = []
        for n, build in enumerate(builds):
            runs.append(("8086", build, build_with("cpu", build, f"cpu{n}")))
            with open(os.path.join(source_of(build), "cpu", "cpu.hpp")) as header:
                if "i80286" in header.read():
                    runs.append(("80286", build, build_with("cpu", build, f"cpu{n}_286", ["-DNYBBLE_BENCH_286"])))
        if len(builds) == 1:
            status = 0
            for processor, _, exe in runs:
                print(f"{processor}:", flush=True)
                status = status or subprocess.run([exe, com]).returncode
            disasm = build_with("disasm", builds[0], "disasm")
            sys.exit(status or subprocess.run([disasm]).returncode)
        speeds = [[] for _ in runs]
        for _ in range(ROUNDS):  # alternating, so load on the machine falls on all alike
            for n, (_, _, exe) in enumerate(runs):
                out = subprocess.run([exe, com], check=True, capture_output=True, text=True).stdout
                speeds[n].append(float(re.search(r"([0-9.]+) million instructions/s", out).group(1)))
        first = statistics.median(speeds[0])
        print(f"nybble::cpu, keyhex's loop, median of {ROUNDS} alternating runs of 5 rounds each")
        for (processor, build, _), s in zip(runs, speeds):
            m = statistics.median(s)
            print(f"  {m:6.0f} million instructions/s  {m / first:5.3f} of the first  {processor:5}  {build}")


if __name__ == "__main__":
    main()
