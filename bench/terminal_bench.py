"""Key to picture in real terminals under Xvfb, polled by screenshot: the
viewer's next page in kitty (kitty graphics) and mlterm (sixel), beside the
same terminal showing a 1 x 1 picture after a key, which is the least a
picture can cost there. A screenshot (xwd) takes tens of milliseconds, so
both figures carry the same polling step; the ratio is what compares.
Prints JSON."""

import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402

PRESSES = 12
KITTY_1X1 = r"printf '\033_Ga=T,f=24,s=1,v=1,c=20,r=10;/wAA\033\\'"
SIXEL_1X1 = r"printf '\033Pq#1;2;100;0;0#1!20~-!20~\033\\'"


def terminal(x, command, inner):
    proc = subprocess.Popen(command + ["sh", "-c", inner], env=x.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    window = h.window_of_process(x, proc.pid)
    return proc, window


def shot(x, window):
    return h.capture_window(x, window)[2]


def key_to_change(x, window, settle=1.0):
    """ms from a key press to the first screenshot that differs."""
    time.sleep(settle)
    before = shot(x, window)
    x.run("xdotool", "windowfocus", window, check=False)
    start = time.monotonic()
    x.run("xdotool", "key", "space")
    while time.monotonic() - start < 10:
        if shot(x, window) != before:
            return (time.monotonic() - start) * 1000
    raise RuntimeError("nothing changed after a key")


def main():
    folder = tempfile.mkdtemp(prefix="tirvel-term-bench-")
    x = h.XServer(size="1600x1300")
    out = {}
    try:
        data = os.path.join(folder, "bench.raw")
        with open(data, "wb") as f:
            f.write(h.noise(1920 * (PRESSES + 3), seed=17))
        kitty = ["env", "XDG_CACHE_HOME=" + folder, "XDG_CONFIG_HOME=" + folder, "LIBGL_ALWAYS_SOFTWARE=1",
                 "kitty", "--config", "NONE", "-o", "initial_window_width=1300", "-o", "initial_window_height=1000",
                 "-o", "remember_window_size=no", "-e"]
        mlterm = ["mlterm", "-g", "150x55", "-b", "black", "-f", "white", "-e"]
        viewer = "env -u DISPLAY -u WAYLAND_DISPLAY %s %s" % (shlex.quote(h.TIRVEL), shlex.quote(data))
        for name, command, tiny in (("kitty", kitty, KITTY_1X1), ("mlterm", mlterm, SIXEL_1X1)):
            proc, window = terminal(x, command, viewer)
            pages = [key_to_change(x, window, 1.5 if i == 0 else 0.5) for i in range(PRESSES)]
            proc.kill()
            proc.wait()
            # The least a picture costs: a key read by the shell, then 1 x 1.
            inner = "stty -icanon -echo; for i in $(seq %d); do dd bs=1 count=1 2>/dev/null >/dev/null; " \
                    "printf '\\033[2J\\033[H'; [ $((i %% 2)) = 0 ] && %s; done; sleep 5" % (PRESSES, tiny)
            proc, window = terminal(x, command, inner)
            tinies = [key_to_change(x, window, 1.5 if i == 0 else 0.5) for i in range(PRESSES)]
            proc.kill()
            proc.wait()
            out[name] = {"page_ms": statistics.median(pages), "tiny_ms": statistics.median(tinies),
                         "presses": PRESSES}
    finally:
        x.close()
        shutil.rmtree(folder, ignore_errors=True)
    print(json.dumps(out, indent=1))


main()
