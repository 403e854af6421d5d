#!/usr/bin/env python3
"""nybble::cpu's instructions per second on keyhex's loop, beside the same
work in C++, measured side by side in one run.

usage: bench/cpu_speed.py   (needs c++ and nasm)
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "cpu")
        com = os.path.join(tmp, "loop.com")
        # as the Release build compiles the library
        subprocess.run(["c++", "-std=c++20", "-O2", "-DNDEBUG", "-fno-exceptions", "-fno-rtti",
                        "-I", os.path.join(ROOT, "cpu"), "-o", exe, os.path.join(HERE, "cpu.cpp"),
                        os.path.join(ROOT, "cpu", "cpu.cpp")], check=True)
        subprocess.run(["nasm", "-f", "bin", "-o", com, os.path.join(HERE, "cpu_loop.asm")], check=True)
        sys.exit(subprocess.run([exe, com]).returncode)


if __name__ == "__main__":
    main()
