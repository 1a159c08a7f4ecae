"""Whole-process figures: timings under Xvfb, each against a baseline measured
in the same run (exec to the first page visible, key press to the next page
visible; keys sent by XTest, pixels watched, one clock), and peak memory on a
small and a huge file. Prints JSON."""

import json
import os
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
BARE = os.path.join(BUILD, "bench", "bare_window")
PROBE = os.path.join(BUILD, "bench", "window_probe")
RUNS = int(os.environ.get("BENCH_RUNS", "30"))
KEYS = int(os.environ.get("BENCH_KEYS", "100"))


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


def first_frames(programs, env, probe):
    """Seconds from exec to the first frame for each (command, check), RUNS
    runs each, taken in turn so that the machine's load falls on all alike."""
    times = [[] for _ in programs]
    for _ in range(RUNS):
        for i, (command, check) in enumerate(programs):
            times[i].append(first_frame(command, env, probe, check))
    return times


def first_frame(command, env, probe, check):
    """Seconds from exec to the first frame of one run."""
    start = time.monotonic()
    p = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        words = probe.ask("find %d" % p.pid).split()
        size = (int(words[2]), int(words[3]))
        seen = float(probe.ask(check(size)))
    finally:
        p.kill()
        p.wait()
    time.sleep(0.05)
    return seen - start


def key_latency(command, env, probe, expect):
    """Seconds from a key sent to the next frame visible, for KEYS keys."""
    p = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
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
        p.kill()
        p.wait()
    return times


def summary(times):
    ordered = sorted(times)
    return {"median_ms": statistics.median(times) * 1000,
            "p95_ms": ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))] * 1000,
            "runs": len(times)}


def peak_rss_kib(path, keys):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    p = subprocess.Popen([TIRVEL, path], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env,
                         start_new_session=True)
    p.stdin.write(keys)
    p.stdin.close()
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    return usage.ru_maxrss


def memory(folder):
    small = os.path.join(folder, "small.raw")
    with open(small, "wb") as f:
        f.write(h.noise(1024))
    big = os.path.join(folder, "big.raw")
    with open(big, "wb") as f:
        f.truncate(4 << 30)
    result = {"small_kib": peak_rss_kib(small, b"a"), "big_kib": peak_rss_kib(big, b"a" * 10000)}
    os.remove(big)
    return result


def main():
    out = {}
    out["memory"] = memory(tempfile.mkdtemp(prefix="tirvel-bench-"))
    x = h.XServer()
    try:
        env = dict(x.env, SDL_AUDIODRIVER="dummy")
        probe = Probe(env)
        folder = tempfile.mkdtemp(prefix="tirvel-bench-")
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
        tirvel, bare, ffplay_times = first_frames(
            [([TIRVEL, path], tirvel_first), ([BARE], bare_first), (ffplay, lambda size: "nonblack")], env, probe)
        out["first_frame_tirvel"] = summary(tirvel)
        out["first_frame_bare"] = summary(bare)
        out["first_frame_ffplay"] = summary(ffplay_times)

        points = [differing_point(expected[k - 1], expected[k]) for k in range(1, KEYS + 1)]

        def tirvel_page(k, size):
            if k == 0:
                return tirvel_first(size)
            px, py, colour = points[k - 1]
            wx, wy = window_point(px, py, size)
            return "pixel %d %d %s" % (wx, wy, colour_of(colour))

        def bare_page(k, size):
            return "pixel %d %d %s" % (size[0] // 2, size[1] // 2, "aa0000" if k % 2 == 0 else "00aa00")

        out["key_tirvel"] = summary(key_latency([TIRVEL, path], env, probe, tirvel_page))
        out["key_bare"] = summary(key_latency([BARE], env, probe, bare_page))
        probe.close()
    finally:
        x.close()
    print(json.dumps(out, indent=1))


main()
