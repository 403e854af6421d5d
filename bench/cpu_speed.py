#!/usr/bin/env python3
"""nybble::cpu's instructions per second on keyhex's loop, beside the same
work in C++, measured side by side in one run, on the library as built;
then its disassembler's, beside formatting a trace line's registers.
Given two or more build directories (an older one first, say), it runs
their loops in turn, several times over, and reports each one's median and
its ratio to the first's.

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


def main():
    builds = sys.argv[1:] or [os.path.join(ROOT, "build")]
    with tempfile.TemporaryDirectory() as tmp:
        def build_with(name, library, exe):
            exe = os.path.join(tmp, exe)
            subprocess.run(["c++", "-std=c++20", "-O2", "-I", os.path.join(ROOT, "cpu"), "-o", exe,
                            os.path.join(HERE, name + ".cpp"), library], check=True)
            return exe

        com = os.path.join(tmp, "loop.com")
        subprocess.run(["nasm", "-f", "bin", "-o", com, os.path.join(HERE, "cpu_loop.asm")], check=True)
        exes = []
        for n, build in enumerate(builds):
            library = os.path.join(build, "cpu", "libnybble_cpu.a")
            if not os.path.exists(library):
                sys.exit(f"cpu_speed.py: {library}: not built")
            if sanitized(build):
                sys.exit(f"cpu_speed.py: {build}: a sanitizer build, which cannot be timed: give a release build")
            exes.append(build_with("cpu", library, f"cpu{n}"))
        if len(exes) == 1:
            status = subprocess.run([exes[0], com]).returncode
            disasm = build_with("disasm", os.path.join(builds[0], "cpu", "libnybble_cpu.a"), "disasm")
            sys.exit(status or subprocess.run([disasm]).returncode)
        speeds = [[] for _ in exes]
        for _ in range(ROUNDS):  # alternating, so load on the machine falls on all alike
            for n, exe in enumerate(exes):
                out = subprocess.run([exe, com], check=True, capture_output=True, text=True).stdout
                speeds[n].append(float(re.search(r"([0-9.]+) million instructions/s", out).group(1)))
        first = statistics.median(speeds[0])
        print(f"nybble::cpu, keyhex's loop, median of {ROUNDS} alternating runs of 5 rounds each")
        for build, s in zip(builds, speeds):
            m = statistics.median(s)
            print(f"  {m:6.0f} million instructions/s  {m / first:5.3f} of the first  {build}")


if __name__ == "__main__":
    main()
