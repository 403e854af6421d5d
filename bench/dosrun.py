#!/usr/bin/env python3
"""keyhex.com under dosrun beside native keyhex and, where it is installed,
keyhex.com under DOSBox, on the same 4 MiB of input, measured side by side
in one run. Then dosrun --trace: the lines a second it writes to /dev/null
and to a file, on 64 KiB of the same input. Then a program that writes 10
million characters straight into video memory (screen_writer.asm), its
output into a pipe, where its final screen follows at the end, and live on
a terminal: an 80x25 window of a tmux server of the script's own, where
tmux is installed, each run timed until the window's command says it is
done, less the time of a window that runs nothing. Then dosrun --debug
running keyhex.com with g over the same 4 MiB: with nothing set and no
record (--history 0), and with a breakpoint (one never reached) and the
record on, each beside the plain run.

With --base BUILD_DIR, the dosrun of that build (another version) runs
beside this one, untraced, in the same alternation.

DOSBox runs with cycles=max, headless (SDL_VIDEODRIVER=dummy), the program
inside it with its input and output redirected to files in a mounted
folder; its start-up and shut-down, timed on an empty run in the same
alternation, are subtracted.

usage: bench/dosrun.py [--base BUILD_DIR] [BUILD_DIR] [ROUNDS]   (default: build 3)
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZE = 4 * 1024 * 1024
TRACED_SIZE = 64 * 1024

DOSBOX_CONF = """[sdl]
output=surface
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
"""


def timed(cmd, env=None):
    start = time.perf_counter()
    subprocess.run(cmd, shell=True, check=False, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    args = sys.argv[1:]
    base = None
    if args[:1] == ["--base"] and len(args) > 1:
        base, args = args[1], args[2:]
    build = args[0] if args else "build"
    rounds = int(args[1]) if len(args) > 1 else 3
    keyhex = os.path.abspath(os.path.join(build, "bin", "keyhex"))
    dosrun = os.path.abspath(os.path.join(build, "bin", "dosrun"))
    com = os.path.abspath(os.path.join(build, "dos", "keyhex.com"))
    base_dosrun = os.path.abspath(os.path.join(base, "bin", "dosrun")) if base else None
    for f in (keyhex, dosrun, com) + ((base_dosrun,) if base else ()):
        if not os.path.exists(f):
            sys.exit(f"{f} is missing: build first")

    with tempfile.TemporaryDirectory() as tmp:
        # Printable bytes and no CR, then the CR: DOS's console input would
        # act on ^C and ^Z, and keyhex's cost does not depend on the byte.
        rng = random.Random(1)
        data = os.path.join(tmp, "IN.TXT")
        with open(data, "wb") as f:
            f.write(bytes(rng.randrange(32, 127) for _ in range(SIZE)) + b"\r")
        shutil.copy(com, os.path.join(tmp, "KEYHEX.COM"))

        small = os.path.join(tmp, "SMALL.TXT")
        with open(small, "wb") as f:
            f.write(bytes(rng.randrange(32, 127) for _ in range(TRACED_SIZE)) + b"\r")

        writer = os.path.join(tmp, "WRITER.COM")
        subprocess.run(["nasm", "-f", "bin", "-o", writer, os.path.join(os.path.dirname(__file__), "screen_writer.asm")],
                       check=True)

        contenders = {
            "native keyhex": f"{keyhex} < {data} > {tmp}/native.out",
            "dosrun keyhex.com": f"{dosrun} {com} < {data} > {tmp}/dosrun.out",
            "traced, /dev/null": f"{dosrun} --trace /dev/null {com} < {small} > /dev/null",
            "traced, a file": f"{dosrun} --trace {tmp}/trace {com} < {small} > /dev/null",
            "untraced, small": f"{dosrun} {com} < {small} > /dev/null",
            "video memory, a pipe": f"{dosrun} {writer} < /dev/null | cat > /dev/null",
            "debug, nothing set": f"{dosrun} --debug --history 0 --commands {tmp}/g.cmd {com} < {data} > {tmp}/debug.out 2> /dev/null",
            "debug, breakpoint and record": f"{dosrun} --debug --commands {tmp}/bp.cmd {com} < {data} > {tmp}/record.out 2> /dev/null",
        }
        with open(f"{tmp}/g.cmd", "w") as f:
            f.write("g\nq\n")
        with open(f"{tmp}/bp.cmd", "w") as f:
            f.write("bp 0:0\ng\nq\n")
        tmux = None
        if shutil.which("tmux"):
            sock = os.path.join(tmp, "tmux")
            tmux = f"tmux -S {sock}"
            subprocess.run(f"{tmux} -f /dev/null new-session -d -x 80 -y 25 'exec sleep 86400' \\; set -g default-size 80x25",
                           shell=True, check=True)
            contenders["video memory, live"] = (
                f"{tmux} new-window -d '{dosrun} {writer} < /dev/null; {tmux} wait-for -S written' \\; "
                f"wait-for written")
            # A window's start and end, timed alike, to take off.
            contenders["tmux, empty"] = f"{tmux} new-window -d '{tmux} wait-for -S written' \\; wait-for written"
        else:
            print("tmux not found: the live terminal left out")
        if base:
            contenders["base dosrun keyhex.com"] = f"{base_dosrun} {com} < {data} > {tmp}/base.out"
        env = None
        if shutil.which("dosbox"):
            conf = os.path.join(tmp, "dosbox.conf")
            with open(conf, "w") as f:
                f.write(DOSBOX_CONF)
            env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
            start = f'dosbox -conf {conf} -c "mount c {tmp}" -c "c:"'
            contenders["DOSBox keyhex.com"] = f'{start} -c "keyhex < in.txt > dosbox.out" -c exit'
            contenders["DOSBox, empty"] = f"{start} -c exit"
        else:
            print("dosbox not found: DOSBox left out")

        times = {k: [] for k in contenders}
        for _ in range(rounds):  # alternating, so load on the machine falls on all alike
            for name, cmd in contenders.items():
                times[name].append(timed(cmd, env))
        if tmux:
            subprocess.run(f"{tmux} kill-server", shell=True, check=False)

        with open(f"{tmp}/native.out", "rb") as a:
            want = a.read()
        for out in ("dosrun.out", "debug.out", "record.out"):
            with open(f"{tmp}/{out}", "rb") as b:
                if b.read() != want:
                    sys.exit(f"dosrun's output in {out} differs from native keyhex's")

        if "DOSBox, empty" in times:
            # DOSBox's function 01h echoes to its screen, so only the digits
            # reach the file: two for each byte before the CR.
            got = os.path.getsize(os.path.join(tmp, "DOSBOX.OUT"))
            if got != 2 * SIZE:
                sys.exit(f"DOSBox wrote {got} bytes, not {2 * SIZE}: its times mean nothing")

        mb = SIZE / 1e6
        med = {name: statistics.median(t) for name, t in times.items()}
        print(f"keyhex over {SIZE >> 20} MiB of input, median of {rounds} alternating runs")
        native = mb / med["native keyhex"]
        ours = mb / med["dosrun keyhex.com"]
        print(f"  native keyhex      {native:8.2f} MB/s")
        print(f"  dosrun keyhex.com  {ours:8.2f} MB/s   native / dosrun {native / ours:6.1f}")
        if "DOSBox, empty" in med:
            spent = med["DOSBox keyhex.com"] - med["DOSBox, empty"]
            dosbox = mb / spent
            print(f"  DOSBox keyhex.com  {dosbox:8.2f} MB/s   dosrun / DOSBox {ours / dosbox:6.1f}"
                  f"   ({med['DOSBox, empty']:.2f} s of start-up subtracted)")
        if base:
            theirs = mb / med["base dosrun keyhex.com"]
            print(f"  base dosrun        {theirs:8.2f} MB/s   this / base {ours / theirs:6.3f}   ({base})")

        with open(f"{tmp}/trace", "rb") as f:
            lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
        print(f"dosrun --trace over {TRACED_SIZE >> 10} KiB of input: {lines} lines, median of {rounds}")
        for name in ("traced, /dev/null", "traced, a file"):
            rate = lines / med[name]
            print(f"  {name:18} {rate / 1e6:8.2f} million lines/s   {med[name] / med['untraced, small']:6.1f} times untraced")

        print(f"dosrun --debug, g over the same {SIZE >> 20} MiB, median of {rounds}")
        for name in ("debug, nothing set", "debug, breakpoint and record"):
            rate = mb / med[name]
            print(f"  {name:28} {rate:8.2f} MB/s   {rate / ours:6.2f} of the plain run's speed")

        chars = 10_000_000
        print(f"10 million characters into video memory, median of {rounds}")
        rate = chars / med["video memory, a pipe"]
        print(f"  into a pipe        {rate / 1e6:8.2f} million characters/s")
        if "video memory, live" in med:
            live = chars / (med["video memory, live"] - med["tmux, empty"])
            print(f"  live under tmux    {live / 1e6:8.2f} million characters/s   pipe / live {rate / live:6.2f}"
                  f"   ({med['tmux, empty'] * 1000:.1f} ms of a window's start and end subtracted)")


if __name__ == "__main__":
    main()
