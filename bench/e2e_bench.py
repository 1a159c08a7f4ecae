"""Whole-process figures, each beside a baseline measured in the same run and
interleaved with it: exec to the first page visible and key press to the next
page visible under Xvfb (keys sent by XTest, pixels watched, one clock), peak
memory and threads as the process itself reports them, and what a key wait
costs while nothing happens. Prints JSON."""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
import harness as h  # noqa: E402

BUILD = sys.argv[1]
TIRVEL = os.path.join(BUILD, "tirvel")
BARE_SDL = os.path.join(BUILD, "bench", "bare_window")
BARE_XLIB = os.path.join(BUILD, "bench", "bare_xlib")
PROBE = os.path.join(BUILD, "bench", "window_probe")
RUNS = int(os.environ.get("BENCH_RUNS", "30"))
KEYS = int(os.environ.get("BENCH_KEYS", "50"))
BLOCKS = int(os.environ.get("BENCH_BLOCKS", "4"))
IDLE_SECONDS = 5


class Probe:
    def __init__(self, env):
        self.p = subprocess.Popen([PROBE], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        answer = self.p.stdout.readline().strip()
        if answer == "timeout" or not answer:
            raise RuntimeError("probe: %s: %s" % (line, answer))
        return answer

    def close(self):
        self.p.stdin.close()
        self.p.wait(5)


def window_point(x, y, size):
    bx, by, bw, bh = h.box_of(*size)
    return bx + int((x + 0.5) * bw / h.W), by + int((y + 0.5) * bh / h.H)


def red_point(screen):
    for x in range(h.W):
        if screen.px[45 * h.W + x] == 4:
            return x, 45
    raise RuntimeError("no red pixel")


def differing_point(a, b):
    for i in range(len(a.px)):
        if a.px[i] != b.px[i] and b.px[i] != 0:
            return i % h.W, i // h.W, b.px[i]
    raise RuntimeError("pages alike")


def colour_of(index):
    return "%06x" % h.PALETTE[index]


def spawn(command, env):
    return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(p):
    p.kill()
    p.wait()


def first_frame(command, env, probe, check):
    """Seconds from exec to the first frame of one run."""
    start = time.monotonic()
    p = spawn(command, env)
    try:
        words = probe.ask("find %d" % p.pid).split()
        size = (int(words[2]), int(words[3]))
        seen = float(probe.ask(check(size)))
    finally:
        stop(p)
    time.sleep(0.03)
    return seen - start


def first_frames(programs, env, probe):
    """RUNS starts of each program, taken in turn so that the machine's load
    falls on all alike."""
    times = {name: [] for name, _, _ in programs}
    for _ in range(RUNS):
        for name, command, check in programs:
            times[name].append(first_frame(command, env, probe, check))
    return times


def key_latencies(command, env, probe, expect):
    """Seconds from a key sent to the next frame visible, for KEYS keys."""
    p = spawn(command, env)
    times = []
    try:
        words = probe.ask("find %d" % p.pid).split()
        size = (int(words[2]), int(words[3]))
        probe.ask(expect(0, size))
        for k in range(1, KEYS + 1):
            sent = float(probe.ask("key space"))
            seen = float(probe.ask(expect(k, size)))
            times.append(seen - sent)
    finally:
        stop(p)
    return times


def summary(times, scale=1000.0):
    ordered = sorted(times)
    return {"median": statistics.median(times) * scale,
            "p95": ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))] * scale,
            "min": ordered[0] * scale, "max": ordered[-1] * scale, "count": len(times)}


def proc_status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def kib(value):
    return int(value.split()[0])


def peak_of(pid):
    """Peak RSS in KiB and threads, as the process reports them now."""
    status = proc_status(pid)
    return kib(status["VmHWM"]), int(status["Threads"])


# ---------------------------------------------------------------- memory

def sample_files(folder):
    """Real data: noise and a sweep, 1 KiB and 4 GiB (the pages that are
    viewed hold real data; the rest of the 4 GiB is never read)."""
    files = {}
    sweep = bytes(128 + int(120 * __import__("math").sin(i * i * 1e-6)) for i in range(1 << 20))
    noise = h.noise(1 << 20, seed=3)
    for kind, data in (("noise", noise), ("sweep", sweep)):
        small = os.path.join(folder, "%s-1k.raw" % kind)
        with open(small, "wb") as f:
            f.write(data[:1024])
        big = os.path.join(folder, "%s-4g.raw" % kind)
        with open(big, "wb") as f:
            for _ in range(24):  # 24 MiB of data: more than 10,000 pages
                f.write(data)
            f.truncate(4 << 30)
        files[kind] = (small, big)
    return files


def window_memory(path, keys, env, probe):
    """Peak RSS and threads of tirvel in the window after `keys` pages,
    read from the process at its last key wait."""
    p = subprocess.Popen([TIRVEL, path], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    try:
        probe.ask("find %d" % p.pid)
        if keys == 0:
            # The data ends within the first page: this is the last wait.
            time.sleep(0.5)
            return peak_of(p.pid)
        sent = 0
        while sent < keys:
            block = min(500, keys - sent)
            subprocess.run(["xdotool", "key", "--delay", "0"] + ["a"] * block, env=env, check=True,
                           capture_output=True)
            sent += block
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
        seen = p.stdout.read(len(h.MESSAGE))
        if seen != h.MESSAGE:
            raise RuntimeError("no closing message: %r" % seen)
        return peak_of(p.pid)
    finally:
        stop(p)


def terminal_memory(path, keys):
    """The same in a terminal: block symbols in a pseudo-terminal that never
    answers, keys typed there."""
    r = h.Run([path])
    try:
        if not r.wait_key_mode():
            raise RuntimeError("no key wait")
        if keys == 0:
            time.sleep(0.5)
            return peak_of(r.pid)
        typed = 0
        while typed < keys:
            block = min(1000, keys - typed)
            r.type(b"a" * block)
            typed += block
            time.sleep(0.01)
        r.type(b"\x1b")
        h.wait_until(r.output, "no closing message", 60, poll=0.02, accept=lambda out: h.MESSAGE in out)
        return peak_of(r.pid)
    finally:
        r.close()


def memory(files, env, probe):
    out = {}
    for kind, (small, big) in files.items():
        out["window %s 1 KiB" % kind] = window_memory(small, 0, env, probe)
        out["window %s 4 GiB, 2,000 pages" % kind] = window_memory(big, 2000, env, probe)
        out["terminal %s 1 KiB" % kind] = terminal_memory(small, 0)
        out["terminal %s 4 GiB, 10,000 pages" % kind] = terminal_memory(big, 10000)
    return out


# ---------------------------------------------------------------- idle

def idle(command, env, probe):
    """System calls and context switches over IDLE_SECONDS of a key wait."""
    p = spawn(command, env)
    try:
        probe.ask("find %d" % p.pid)
        time.sleep(0.5)
        # Wake-ups first, untraced: strace would cause some of its own.
        before = proc_status(p.pid)
        time.sleep(IDLE_SECONDS)
        after = proc_status(p.pid)
        trace = tempfile.NamedTemporaryFile(suffix=".strace")
        tracer = subprocess.Popen(["strace", "-c", "-f", "-o", trace.name, "-p", str(p.pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(IDLE_SECONDS)
        tracer.terminate()
        tracer.wait(5)
        calls = 0
        with open(trace.name) as f:
            for line in f:
                fields = line.split()
                # % time, seconds, usecs/call, calls, [errors,] syscall
                if len(fields) >= 5 and fields[-1] != "total" and re.match(r"^\d+\.\d+$", fields[0]):
                    calls += int(fields[3])
        trace.close()
        switches = (int(after["voluntary_ctxt_switches"]) - int(before["voluntary_ctxt_switches"]) +
                    int(after["nonvoluntary_ctxt_switches"]) - int(before["nonvoluntary_ctxt_switches"]))
        return {"calls": calls, "switches": switches}
    finally:
        stop(p)


def main():
    out = {}
    folder = tempfile.mkdtemp(prefix="tirvel-bench-")
    x = h.XServer()
    try:
        env = dict(x.env, SDL_AUDIODRIVER="dummy")
        probe = Probe(env)
        pages = KEYS + 2
        data = h.noise(1920 * pages, seed=77)
        path = os.path.join(folder, "bench.raw")
        with open(path, "wb") as f:
            f.write(data)
        expected = [h.page_of(data, False, n) for n in range(pages)]
        rx, ry = red_point(expected[0])

        def tirvel_first(size):
            wx, wy = window_point(rx, ry, size)
            return "pixel %d %d %s" % (wx, wy, colour_of(4))

        def bare_first(size):
            return "pixel %d %d aa0000" % (size[0] // 2, size[1] // 2)

        ffplay = ["ffplay", "-hide_banner", "-loglevel", "quiet", "-f", "u8", "-ar", "8000", "-ac", "1",
                  "-showmode", "waves", "-x", "1280", "-y", "960", path]
        nonblack = lambda size: "nonblack"  # noqa: E731
        firsts = first_frames([
            ("tirvel", [TIRVEL, path], tirvel_first),
            ("bare_xlib", [BARE_XLIB], bare_first),
            ("bare_sdl", [BARE_SDL], bare_first),
            ("bare_sdl_software", [BARE_SDL, "software"], bare_first),
            ("tirvel_nonblack", [TIRVEL, path], nonblack),
            ("ffplay_nonblack", ffplay, nonblack),
        ], env, probe)
        out["first_frame"] = {name: summary(t) for name, t in firsts.items()}

        points = [differing_point(expected[k - 1], expected[k]) for k in range(1, KEYS + 1)]

        def tirvel_page(k, size):
            if k == 0:
                return tirvel_first(size)
            px, py, colour = points[k - 1]
            wx, wy = window_point(px, py, size)
            return "pixel %d %d %s" % (wx, wy, colour_of(colour))

        def bare_page(k, size):
            return "pixel %d %d %s" % (size[0] // 2, size[1] // 2, "aa0000" if k % 2 == 0 else "00aa00")

        keys = {"tirvel": [], "bare_xlib": [], "bare_sdl": []}
        for _ in range(BLOCKS):
            keys["tirvel"] += key_latencies([TIRVEL, path], env, probe, tirvel_page)
            keys["bare_xlib"] += key_latencies([BARE_XLIB], env, probe, bare_page)
            keys["bare_sdl"] += key_latencies([BARE_SDL], env, probe, bare_page)
        out["key"] = {name: summary(t) for name, t in keys.items()}

        out["idle"] = {"tirvel": idle([TIRVEL, path], env, probe), "bare_sdl": idle([BARE_SDL], env, probe)}
        out["memory"] = memory(sample_files(folder), env, probe)
        probe.close()
    finally:
        x.close()
        shutil.rmtree(folder, ignore_errors=True)
    out["runs"] = RUNS
    out["keys"] = KEYS * BLOCKS
    print(json.dumps(out, indent=1))


main()
