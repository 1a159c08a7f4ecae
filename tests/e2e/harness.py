"""Drives the real tirvel binary as a person would: in an Xvfb server with
keys from xdotool and the window captured pixel by pixel, or in a
pseudo-terminal with keys typed as a terminal sends them."""

import fcntl
import os
import pty
import re
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
TIRVEL = os.path.abspath(os.environ.get("TIRVEL", os.path.join(TOP, "build", "tirvel")))
CONVERT = "/usr/bin/convert"  # a stand-in may shadow convert on PATH

W, H = 640, 350
PALETTE = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
           0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF]
INDEX_OF = {((c >> 16) & 255, (c >> 8) & 255, c & 255): i for i, c in enumerate(PALETTE)}
MESSAGE = b"Press any key to exit."
USAGE = (b"syntax... TIRVEL {sample filename}\n"
         b"View .VOC .WAV and raw audio sample files.\n"
         b"NOTE: requires EGA or VGA\n"
         b"Press any key to exit.\n")


def no_display_env(base=None):
    """The environment with no X11 and no Wayland display in it, and a
    terminal type for the pseudo-terminals the tests give (CI may have none)."""
    env = dict(os.environ if base is None else base)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.setdefault("TERM", "xterm")
    return env


def after_picture_entered(shown):
    """What a terminal was sent after the alternate screen was entered (the
    queries before it hold letters of their own)."""
    return shown.split(b"\x1b[?1049h", 1)[1] if b"\x1b[?1049h" in shown else b""


# ---------------------------------------------------------------- the screen we expect

def load_font():
    glyphs = {}
    with open(os.path.join(TOP, "display", "font_8x14.inc")) as f:
        rows = [line for line in f if line.startswith("{")]
    for i, line in enumerate(rows):
        glyphs[32 + i] = [int(v, 16) for v in re.findall(r"0x([0-9a-f]{2})", line)]
    return glyphs


class Screen:
    """A 640 x 350 screen of palette indices with a pen, as the viewer sees it."""

    def __init__(self):
        self.px = bytearray(W * H)
        self.x = self.y = 0
        self.colour = 15

    def plot(self, x, y):
        if 0 <= x < W and 0 <= y < H:
            self.px[y * W + x] = self.colour

    def line_to(self, x1, y1):
        x0, y0 = self.x, self.y
        self.x, self.y = x1, y1
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.plot(x0, y0)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def text(self, s, font=None):
        font = font or load_font()
        for i, ch in enumerate(s):
            for r, bits in enumerate(font[ch]):
                for b in range(8):
                    self.px[r * W + i * 8 + b] = 7 if bits & (0x80 >> b) else 0


def offset(v):
    return int((v - 128) * 90 / 256)  # truncates toward zero


def page(values):
    """The page for the samples a page can still take (fewer: the end of the file)."""
    s = Screen()
    for strip in range(3):
        if strip * 640 > len(values):
            break
        c = 45 + 112 * strip
        for y, colour in ((c, 4), (c - 45, 7), (c + 45, 7)):
            s.x, s.y, s.colour = 0, y, colour
            s.line_to(640, y)
        s.x, s.y, s.colour = 0, c, 2
        for x in range(640):
            i = strip * 640 + x
            if i >= len(values):
                return s
            s.line_to(x, c + offset(values[i]))
    return s


def plot_values(data, signed):
    return bytes((b + 128) & 255 for b in data) if signed else bytes(data)


def page_of(data, signed, n):
    """Page n (from 0) of a file's bytes."""
    return page(plot_values(data[1920 * n:1920 * (n + 1)], signed))


def first_difference(actual, expected):
    for i, (a, e) in enumerate(zip(actual, expected)):
        if a != e:
            return "pixel (%d, %d) is %d, expected %d" % (i % W, i // W, a, e)
    return None


# ---------------------------------------------------------------- X server and window

class XServer:
    def __init__(self, window_manager=False, size="1280x1024"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)

    def run(self, *args, timeout=10, check=True):
        return subprocess.run(list(args), env=self.env, capture_output=True, timeout=timeout, check=check)

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "20", *keys)

    def close(self):
        for p in (self.wm, self.proc):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


def status_from_file(path, timeout=10.0):
    """The exit status a shell wrote to path (echo $? > path), once it is there."""
    end = time.time() + timeout
    while time.time() < end and not os.path.exists(path):
        time.sleep(0.05)
    with open(path) as f:
        return f.read().strip()


def read_terminal(fd, sink):
    """Reads what a program writes to a terminal until it closes: a terminal
    reads everything, or the program's writes would block. sink(data) each time."""
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            return
        if not data:
            return
        sink(data)


def window_of_process(x, pid, timeout=20.0):
    """The id of the first visible window of process pid, or None."""
    end = time.time() + timeout
    while time.time() < end:
        r = x.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
        ids = r.stdout.split()
        if ids:
            return ids[0].decode()
        time.sleep(0.1)
    return None


def read_ppm(data):
    """Parses a binary PPM, skipping the comment lines that xwd's name leaves."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos:]


def capture_window(x, window):
    """(width, height, RGB bytes) of an X window, as xwd sees it."""
    xwd = x.run("xwd", "-id", window, "-silent")
    ppm = subprocess.run([CONVERT, "xwd:-", "ppm:-"], input=xwd.stdout, capture_output=True, check=True)
    return read_ppm(ppm.stdout)


def box_of(width, height):
    bw = min(width, height * 4 // 3)
    bh = bw * 3 // 4
    return (width - bw) // 2, (height - bh) // 2, bw, bh


# ---------------------------------------------------------------- running tirvel

def tty_state(fd):
    return termios.tcgetattr(fd)


def set_size(fd, columns, rows, xpixel=0, ypixel=0):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, xpixel, ypixel))


# What an ordinary terminal (xterm without sixel) answers to the device
# attributes query; None for a terminal that never answers.
PLAIN_TERMINAL = {b"\x1b[c": b"\x1b[?62;22c"}


class Run:
    """tirvel with a pseudo-terminal as standard input (and as its controlling
    terminal), standard output captured byte for byte."""

    def __init__(self, args, env=None, stdin_tty=True, stdout_tty=False, cwd=None, command=None,
                 drain=True, size=None, answers=PLAIN_TERMINAL, stderr_tty=False):
        self.master, self.slave = pty.openpty()
        if size:
            set_size(self.slave, *size)
        self.start_state = tty_state(self.slave)
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        if env is None:
            env = no_display_env()
        slave = self.slave

        def controlling_tty():
            # Signals that dump core are tested too: no core files.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if stdin_tty:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            command or [TIRVEL] + list(args), env=env, cwd=cwd,
            stdin=self.slave if stdin_tty else subprocess.DEVNULL,
            stdout=self.slave if stdout_tty else self.out, stderr=self.slave if stderr_tty else self.err,
            preexec_fn=controlling_tty, start_new_session=not stdin_tty)
        self.pid = self.proc.pid
        self.window = None
        # A terminal reads what the program writes; without that, writes block.
        self.shown = bytearray()
        self.shown_lock = threading.Lock()
        # A scripted terminal: query bytes -> the reply it gives.
        self.answers = dict(answers or {})
        if drain:
            self.reader = threading.Thread(target=self._drain, daemon=True)
            self.reader.start()

    def _drain(self):
        read_terminal(self.master, self._shown_and_answered)

    def _shown_and_answered(self, data):
        with self.shown_lock:
            self.shown += data
            for query, reply in list(self.answers.items()):
                if query in self.shown:
                    del self.answers[query]
                    os.write(self.master, reply)

    def terminal_output(self):
        with self.shown_lock:
            return bytes(self.shown)

    def type(self, data):
        os.write(self.master, data)

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=5):
        return self.proc.wait(timeout)

    def output(self):
        self.out.seek(0)
        return self.out.read()

    def errors(self):
        self.err.seek(0)
        return self.err.read()

    def tty_now(self):
        return tty_state(self.slave)

    def tty_as_at_start(self):
        return tty_state(self.slave) == self.start_state

    def in_key_mode(self):
        return not (tty_state(self.slave)[3] & termios.ICANON)

    def wait_key_mode(self, timeout=3.0):
        end = time.time() + timeout
        while time.time() < end:
            if self.in_key_mode():
                return True
            time.sleep(0.01)
        return False

    def close(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.out.close()
        self.err.close()

    # -- in a window

    def find_window(self, x, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            r = x.run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid), check=False)
            ids = r.stdout.split()
            if ids:
                self.window = ids[0].decode()
                return self.window
            if not self.alive():
                raise AssertionError("tirvel ended: %r" % self.errors())
            time.sleep(0.05)
        raise AssertionError("no window")

    def capture(self, x):
        return capture_window(x, self.window)

    def capture_error(self, error):
        return "capture failed: %s %r %r" % (error.cmd[0], error.stderr[-300:] if error.stderr else b"",
                                             self.errors()[-300:])

    def screen(self, x):
        """The window mapped back to the 640 x 350 screen (-1 for a colour not in
        the palette), and whether everything around the 4:3 box is black."""
        width, height, rgb = self.capture(x)
        bx, by, bw, bh = box_of(width, height)
        out = [0] * (W * H)
        for y in range(H):
            sy = by + int((y + 0.5) * bh / H)
            row = sy * width
            for xx in range(W):
                sx = bx + int((xx + 0.5) * bw / W)
                p = (row + sx) * 3
                out[y * W + xx] = INDEX_OF.get(tuple(rgb[p:p + 3]), -1)
        border_black = True
        for y in list(range(0, by)) + list(range(by + bh, height)):
            if rgb[y * width * 3:(y + 1) * width * 3].strip(b"\0"):
                border_black = False
        for y in range(by, by + bh):
            left = rgb[(y * width) * 3:(y * width + bx) * 3]
            right = rgb[(y * width + bx + bw) * 3:((y + 1) * width) * 3]
            if left.strip(b"\0") or right.strip(b"\0"):
                border_black = False
        return out, (width, height), border_black

    def wait_screen(self, x, expected, timeout=10.0):
        """Waits until the window shows `expected`; returns None or the last difference."""
        end = time.time() + timeout
        diff = "never captured"
        while time.time() < end:
            try:
                got, _, _ = self.screen(x)
            except subprocess.CalledProcessError as error:
                diff = self.capture_error(error)
                time.sleep(0.05)
                continue
            diff = first_difference(got, expected.px)
            if diff is None:
                return None
            time.sleep(0.05)
        return diff


def noise(n, seed=1):
    out = bytearray(n)
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (seed >> 16) & 255
    return bytes(out)


class Files:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tirvel-e2e-")

    def make(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class TestCase(unittest.TestCase):
    def setUp(self):
        self.files = Files()
        self.addCleanup(self.files.close)
        self.runs = []

    def start(self, *args, **kw):
        r = Run(args, **kw)
        self.runs.append(r)
        self.addCleanup(r.close)
        return r

    def assertEnds(self, run, timeout=2.0, status=0):
        try:
            code = run.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("tirvel still running after %.1f s" % timeout)
        self.assertEqual(code, status, run.errors())
        self.assertTrue(run.tty_as_at_start(), "terminal not restored")

    def assertStillWaiting(self, run, seconds=0.5):
        time.sleep(seconds)
        self.assertTrue(run.alive(), "tirvel ended early: %r" % run.errors())


class WindowTestCase(TestCase):
    """Tests that share one X server for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
