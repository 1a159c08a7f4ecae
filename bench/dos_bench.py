"""TIRVEL.COM against the floor (bench/dos/floor.S) in DOSBox at a fixed
speed: the resident key helper (bench/dos/keys.S) answers every key read at
once and notes when it came, so that the time from one key read to the next
is a page's work, in the emulated PC's own time (a fixed number of
instructions a millisecond, whatever the host is doing). Nine runs of each,
taken in turn, on noise and on a sine. Prints JSON.
  dos_bench.py TIRVEL.COM [CYCLES]"""

import json
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = 1920
PAGES = 12
RUNS = 9
PIT_HZ = 1193182.0


def build_com(source, out):
    """A .COM from one of our GNU as sources (16-bit code at offset 100h)."""
    obj = out + ".o"
    subprocess.run(["as", "--32", "-I", os.path.join(HERE, "dos"), "-o", obj, source], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-Ttext", "0x100", "--oformat", "binary", "-e", "_start",
                    "-o", out, obj], check=True)
    os.remove(obj)


def signals():
    rng = random.Random(36)
    noise = bytes(rng.randrange(256) for _ in range(PAGE * PAGES))
    sine = bytes(int(round(128 + 127 * math.sin(2 * math.pi * i / 64))) for i in range(PAGE * PAGES))
    return {"NOISE": noise, "SINE": sine}


def times_ms(path):
    """The gaps from each key read to the next, in milliseconds."""
    with open(path, "rb") as f:
        data = f.read()
    (count,) = struct.unpack_from("<H", data)
    stamps = []
    for i in range(count):
        tick, pit = struct.unpack_from("<IH", data, 2 + 6 * i)
        stamps.append(tick * 65536 + (65536 - (pit or 65536)))
    return [(b - a) * 1000.0 / PIT_HZ for a, b in zip(stamps, stamps[1:])]


def main():
    com = os.path.abspath(sys.argv[1])
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    drive = tempfile.mkdtemp(prefix="tirvel-dos-bench-")
    try:
        shutil.copy(com, os.path.join(drive, "TIRVEL.COM"))
        build_com(os.path.join(HERE, "dos", "keys.S"), os.path.join(drive, "KEYS.COM"))
        build_com(os.path.join(HERE, "dos", "floor.S"), os.path.join(drive, "FLOOR.COM"))
        names = signals()
        for name, data in names.items():
            with open(os.path.join(drive, name + ".RAW"), "wb") as f:
                f.write(data)
        lines = ["mount c \"%s\"" % drive, "c:", "KEYS"]
        for run in range(RUNS):
            for name in names:
                for program in ("TIRVEL", "FLOOR"):
                    lines += ["%s %s.RAW" % (program, name), "KEYS D %s%s%d.BIN" % (program[0], name[0], run)]
        lines += ["KEYS U", "echo done> DONE.TXT", "exit"]
        conf = os.path.join(drive, "bench.conf")
        with open(conf, "w") as f:
            f.write("[sdl]\nfullscreen=false\noutput=surface\n[dosbox]\nmachine=ega\n[render]\nframeskip=0\n"
                    "[cpu]\ncore=normal\ncycles=fixed %d\n[mixer]\nnosound=true\n[sblaster]\nsbtype=none\n"
                    "[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                    "[autoexec]\n%s\n" % (cycles, "\n".join(lines)))
        home = tempfile.mkdtemp(prefix="tirvel-dos-home-", dir=drive)
        env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        subprocess.run(["dosbox", "-conf", conf], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=1800)
        # DOS upper-cases names; DOSBox writes them as given.
        if not os.path.exists(os.path.join(drive, "DONE.TXT")):
            raise SystemExit("dos_bench: DOSBox did not finish the runs")
        result = {"cycles": cycles, "pages": PAGES, "runs": RUNS}
        for name in names:
            for program in ("TIRVEL", "FLOOR"):
                medians = []
                for run in range(RUNS):
                    gaps = times_ms(os.path.join(drive, "%s%s%d.BIN" % (program[0], name[0], run)))
                    # The last gap is the key after the end of the file.
                    if len(gaps) < PAGES - 1:
                        raise SystemExit("dos_bench: %s on %s noted %d pages" % (program, name, len(gaps)))
                    medians.append(statistics.median(gaps[:PAGES - 1]))
                result["%s %s" % (program.lower(), name.lower())] = {
                    "median": statistics.median(medians), "min": min(medians), "max": max(medians),
                    "count": len(medians)}
        json.dump(result, sys.stdout, indent=1)
        print()
    finally:
        shutil.rmtree(drive, True)


if __name__ == "__main__":
    main()
