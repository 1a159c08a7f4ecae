"""Times tirvel on the Linux console of a QEMU machine (bochs-drm and
virtio-gpu): Enter typed on tty1 to the first page on the monitor, and a key
to the next page, for the page drawn on the screen itself (a user in the
video group) and for the half-block picture on the same console (a user
outside it), taken in turn. The monitor is polled with QMP's screendump,
whose own time is reported as the resolution. Prints JSON.
    console_bench.py BUILD"""

import json
import os
import statistics
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1])
os.environ.setdefault("TIRVEL", os.path.join(BUILD, "tirvel"))
os.environ["TIRVEL_BUILD"] = BUILD
os.environ.setdefault("TIRVEL_CONSOLE_PROBE", os.path.join(BUILD, "bench", "bench_console_probe"))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import console_vm as vm  # noqa: E402
import harness as h  # noqa: E402

ROUNDS = 7
KEYS = 4  # next pages timed in each run
WAYS = {"screen": "v", "half blocks": "p"}  # the shell's function: a user in video, one outside it
DATA = h.noise(1920 * (KEYS + 2), seed=5)


def steady(m):
    first = m.screen()
    time.sleep(0.3)
    return first if m.screen() == first else None


def clear_tty1(m):
    m.sh(r"printf '\033[H\033[2J' > /dev/tty1")
    h.wait_until(lambda: steady(m), "a steady tty1", 30)


def ended(m):
    h.wait_until(lambda: m.sh("pidof tirvel")[0] != 0, "the run's end", 30)


def own_tty1(m, user):
    """tty1 owned by the user who runs tirvel, as a login leaves it."""
    m.sh("chown %s /dev/tty1" % ("viewer" if user == "v" else "person"))


def references(m, user):
    """The monitor's picture of each page, from a run of its own."""
    own_tty1(m, user)
    clear_tty1(m)
    m.type_line(user + "\n")
    pages = []
    for n in range(KEYS + 1):
        def new_page():
            shot = steady(m)
            return shot if shot and (not pages or shot != pages[-1]) and any(
                shot[2][i:i + 3] == b"\x00\xaa\x00" for i in range(0, len(shot[2]), 3)) else None
        pages.append(h.wait_until(new_page, "page %d" % n, 60))
        if n < KEYS:
            m.keys("spc")
    m.keys("esc")
    time.sleep(0.5)
    m.keys("spc")
    ended(m)
    return pages


def until_shown(m, shot, start):
    while m.screen() != shot:
        if time.monotonic() - start > 60:
            raise AssertionError("the page did not come")
    return (time.monotonic() - start) * 1000.0


def timed_run(m, user, pages):
    own_tty1(m, user)
    clear_tty1(m)
    m.type_line(user)
    start = time.monotonic()
    m.keys("ret")
    first = until_shown(m, pages[0], start)
    keys = []
    for n in range(1, KEYS + 1):
        start = time.monotonic()
        m.keys("spc")
        keys.append(until_shown(m, pages[n], start))
    m.keys("esc")
    time.sleep(0.5)
    m.keys("spc")
    ended(m)
    return first, keys


def card_figures(card):
    m = vm.Machine(card, {"a.raw": DATA})
    try:
        m.sh("echo /data/a.raw > /tmp/args")
        refs = {way: references(m, user) for way, user in WAYS.items()}
        # Each picture differs from the other way's (the screen is exact,
        # the half blocks are not): a poll cannot take one for the other.
        assert refs["screen"][0] != refs["half blocks"][0]
        firsts = {way: [] for way in WAYS}
        keys = {way: [] for way in WAYS}
        for r in range(ROUNDS):
            order = list(WAYS.items()) if r % 2 == 0 else list(reversed(list(WAYS.items())))
            for way, user in order:
                first, key_times = timed_run(m, user, refs[way])
                firsts[way].append(first)
                keys[way].extend(key_times)
        shots = []
        for _ in range(10):
            start = time.monotonic()
            m.screen()
            shots.append((time.monotonic() - start) * 1000.0)
        out = {"runs": ROUNDS, "keys": ROUNDS * KEYS, "screendump_ms": statistics.median(shots)}
        for way in WAYS:
            out[way] = {"first_ms": statistics.median(firsts[way]), "first_min": min(firsts[way]),
                        "first_max": max(firsts[way]), "key_ms": statistics.median(keys[way]),
                        "key_min": min(keys[way]), "key_max": max(keys[way])}
        return out
    finally:
        m.close()


def main():
    result = {card: card_figures(card) for card in ("std", "virtio")}
    json.dump(result, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
