"""Drives the real tirvel binary as a person would: in an Xvfb server with
keys from xdotool and the window captured pixel by pixel, or in a
pseudo-terminal with keys typed as a terminal sends them."""

import base64
import fcntl
import functools
import http.server
import os
import pty
import re
import resource
import shutil
import shlex
import signal
import socketserver
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import zlib

# What the caller's own terminal, multiplexer or desktop says of itself is
# not the tests' terminal: every suite starts from the same environment in a
# plain shell, in tmux, in GNU screen or over SSH. A test that wants one of
# these sets it itself.
CALLERS_OWN = ("TMUX", "TMUX_PANE", "STY", "WINDOW", "COLORTERM", "TERM_PROGRAM", "TERM_PROGRAM_VERSION",
               "VTE_VERSION", "KONSOLE_VERSION", "WT_SESSION", "LC_TERMINAL", "LC_TERMINAL_VERSION",
               "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")
CALLERS_OWN_PREFIXES = ("KITTY_", "WEZTERM_", "ALACRITTY_", "GNOME_TERMINAL_", "TERMINATOR_")


# scripts/test sets this to 1: there a program that a suite needs and cannot
# find fails the suite, as anything a fresh machine lacks must. A developer
# running one suite by hand has the tests that need it skipped, and is told.
TOOLS_REQUIRED = "TIRVEL_TOOLS_REQUIRED"


def require_tool(name, packaged_on_this_release=True):
    """The full path of the program `name`, for the tests that drive it; call
    it in setUpModule, setUpClass, setUp or the test. Missing, it fails them
    under scripts/test and skips them, saying so, in a suite run by hand. A
    program that the machine's Debian release does not package at all
    (packaged_on_this_release=False) leaves them out everywhere, saying why."""
    path = shutil.which(name)
    if path:
        return path
    if not packaged_on_this_release:
        raise unittest.SkipTest("left out: this Debian release packages no %s" % name)
    if os.environ.get(TOOLS_REQUIRED) == "1":
        raise AssertionError("%s is missing (not on PATH): scripts/deps test installs it" % name)
    raise unittest.SkipTest("%s is not installed: skipped here, a failure under scripts/test" % name)


def clean_environment(env):
    """env without the caller's terminal and display, with the terminal type
    the tests' own pseudo-terminals are."""
    env = {k: v for k, v in env.items() if k not in CALLERS_OWN and not k.startswith(CALLERS_OWN_PREFIXES)}
    env["TERM"] = "xterm"
    return env


_clean = clean_environment(dict(os.environ))
os.environ.clear()
os.environ.update(_clean)
# Every process a suite starts carries this mark, unless a test gives it an
# environment of its own: main() looks for any still running at the end.
SUITE_MARK = "TIRVEL_TEST_SUITE"
os.environ[SUITE_MARK] = str(os.getpid())

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
TIRVEL = os.path.abspath(os.environ.get("TIRVEL", os.path.join(TOP, "build", "tirvel")))
CONVERT = "/usr/bin/convert"  # a stand-in may shadow convert on PATH


def release_packages(package):
    """Whether this Debian release has package at all (scripts/debian-releases
    names those one release lacks), for require_tool."""
    release = {}
    try:
        with open("/etc/os-release") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                release[key] = value.strip('"')
    except OSError:
        pass
    version = release.get("VERSION_ID") if release.get("ID") == "debian" else None
    column = 1 if version == "12" else 2  # another system is taken for 13, as scripts/deps takes it
    with open(os.path.join(TOP, "scripts", "debian-releases")) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == package and fields[column] == "-":
                return False
    return True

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


def picture_entered(shown):
    """True once the alternate screen was entered and the query asked there."""
    return b"\x1b[?1049h" in shown and b"\x1b[c" in shown.split(b"\x1b[?1049h", 1)[1]


def after_picture_entered(shown):
    """What a terminal was sent after the alternate screen was entered and
    the query there (which holds letters of its own) was asked."""
    if b"\x1b[?1049h" not in shown:
        return b""
    after = shown.split(b"\x1b[?1049h", 1)[1]
    return after.split(b"\x1b[c", 1)[1] if b"\x1b[c" in after else b""


# ---------------------------------------------------------------- the screen we expect

def load_font():
    glyphs = {}
    with open(os.path.join(TOP, "display", "screen", "font_8x14.inc")) as f:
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


def text_screen(text):
    """A blank screen with text in the 8 x 14 font, line under line, in
    colour 7, as the start-up text mode shows it."""
    screen, font = Screen(), load_font()
    for row, line in enumerate(text.split(b"\n")):
        for column, ch in enumerate(line):
            for r, bits in enumerate(font[ch]):
                for b in range(8):
                    screen.px[(row * 14 + r) * W + column * 8 + b] = 7 if bits & (0x80 >> b) else 0
    return screen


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


def page_faults(px, values):
    """The first thing in a 640 x 350 screen of palette indices that breaks a
    page's geometry for these plot values, or None. Checked as properties of
    lines, not by drawing them again: each strip's three rows lit across in
    their colours (the wave may cross them); each wave segment, from the last
    point to (x, centre + offset), lit at both ends, with every row between
    them lit in one of its two columns; green nowhere outside the segments'
    boxes, and black everywhere else."""
    want = bytearray(W * H)
    wave_may = bytearray(W * H)
    for strip in range(3):
        start = strip * 640
        if start > len(values):
            break
        c = 45 + 112 * strip
        for y, colour in ((c, 4), (c - 45, 7), (c + 45, 7)):
            want[y * W:(y + 1) * W] = bytes([colour]) * W
        points = [(0, c)] + [(x, c + offset(values[start + x])) for x in range(min(640, len(values) - start))]
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            for x, y in ((x0, y0), (x1, y1)):
                if px[y * W + x] != 2:
                    return "the segment's end (%d, %d) is %d, not the wave's 2" % (x, y, px[y * W + x])
            for y in range(min(y0, y1), max(y0, y1) + 1):
                if px[y * W + x0] != 2 and px[y * W + x1] != 2:
                    return "row %d of the segment (%d, %d)-(%d, %d) is not lit" % (y, x0, y0, x1, y1)
                wave_may[y * W + x0] = wave_may[y * W + x1] = 1
    for i in range(W * H):
        if px[i] != want[i] and not (px[i] == 2 and wave_may[i]):
            return "pixel (%d, %d) is %d, outside every line and segment box" % (i % W, i // W, px[i])
    return None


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


# ---------------------------------------------------------------- waiting

def shortened(value, most=400):
    text = repr(value)
    return text if len(text) <= most else text[:most // 2] + " ... " + text[-most // 2:]


def wait_until(probe, what, timeout=10.0, poll=0.05, accept=bool, errors=()):
    """Calls probe() until accept() takes what it returns, and returns that.
    Past the deadline it fails, naming what was awaited and the last value
    seen (or the last of the given errors that probe raised). Every wait on a
    program that has to start or draw goes through here, with a deadline
    generous enough for a loaded two-core machine: the verdict is the value,
    never the time it took."""
    end = time.monotonic() + timeout
    last = "nothing yet"
    while True:
        try:
            value = probe()
            if accept(value):
                return value
            last = value
        except errors as error:
            last = error
        if time.monotonic() >= end:
            raise AssertionError("%s (waited %.1f s; last seen: %s)" % (what, timeout, shortened(last)))
        time.sleep(poll)


def is_none(value):
    return value is None


# ---------------------------------------------------------------- X server and window

class XServer:
    own_group = False  # started in a process group of its own, closed as one

    def __init__(self, window_manager=False, size="1280x1024", depth=24):
        # Now and then an Xvfb closes its display descriptor without naming
        # a display (seen with several servers starting at once): another
        # one is started.
        for _ in range(3):
            number = self._start(size, depth)
            if number:
                break
        else:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)

    def _command(self, size, depth, fd):
        return ["Xvfb", "-displayfd", str(fd), "-screen", "0", "%sx%d" % (size, depth), "-nolisten", "tcp", "-noreset"]

    def _start(self, size, depth):
        r, w = os.pipe()
        self.proc = subprocess.Popen(self._command(size, depth, w), pass_fds=(w,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=self.own_group)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if number.endswith(b"\n"):
            return number.decode().strip()
        if self.own_group:
            os.killpg(self.proc.pid, signal.SIGKILL)
        else:
            self.proc.kill()
        self.proc.wait()
        return None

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


class ResettingXServer(XServer):
    """An Xvfb as a person starts one by hand (no -noreset) and with no
    other client: it resets when its last client leaves, and drops a
    connection accepted meanwhile. Each of its waits for events begins
    late_ms late (strace delays the call), as on a loaded machine, so that a
    client's close and the next one's connection meet in one wake-up. Its
    screen is a file (-fbdir), read without a connection of the test's own,
    whose close would reset the server."""

    own_group = True

    def __init__(self, late_ms=10):
        self.late_ms = late_ms
        self.fbdir = tempfile.mkdtemp(prefix="tirvel-fb-")
        super().__init__()

    def _command(self, size, depth, fd):
        return ["strace", "--seccomp-bpf", "-f", "-qq", "-o", "/dev/null", "-e", "trace=epoll_wait",
                "-e", "inject=epoll_wait:delay_enter=%d" % (self.late_ms * 1000),
                "Xvfb", "-displayfd", str(fd), "-screen", "0", "%sx%d" % (size, depth), "-nolisten", "tcp",
                "-fbdir", self.fbdir]

    def shows(self, colour):
        """Whether any pixel of the whole screen has the colour (r, g, b)."""
        ppm = subprocess.run([CONVERT, "xwd:" + os.path.join(self.fbdir, "Xvfb_screen0"), "ppm:-"],
                             capture_output=True, check=True)
        _, _, rgb = read_ppm(ppm.stdout)
        wanted = bytes(colour)
        at = rgb.find(wanted)
        while at >= 0 and at % 3:
            at = rgb.find(wanted, at + 1)
        return at >= 0

    def close(self):
        # strace and the server it runs, together.
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        shutil.rmtree(self.fbdir, ignore_errors=True)


def status_from_file(path, timeout=20.0):
    """The exit status a shell wrote to path (echo $? > path), once it is there."""
    def written():
        with open(path) as f:
            text = f.read()
        return text.strip() if text.endswith("\n") else None
    return wait_until(written, "no exit status in " + path, timeout, errors=(OSError,))


def feed_slowly(path, data, chunk, pause):
    """Writes data into the FIFO at path, chunk bytes every pause seconds, from
    a thread of its own (the open waits for the reader): a slow pipe. Returns
    the thread, to join."""
    def feed():
        with open(path, "wb", buffering=0) as f:
            for start in range(0, len(data), chunk):
                f.write(data[start:start + chunk])
                time.sleep(pause)
    thread = threading.Thread(target=feed, daemon=True)
    thread.start()
    return thread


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


def window_of_process(x, pid, timeout=30.0):
    """The id of the first visible window of process pid."""
    def first_window():
        ids = x.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False).stdout.split()
        return ids[0].decode() if ids else None
    return wait_until(first_window, "no window of process %d" % pid, timeout, poll=0.1)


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


def nearest_index(rgb):
    """The palette colour nearest to rgb (a display with fewer colours)."""
    return min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(RGB_OF[i], rgb)))


def window_screen(x, window, nearest=False):
    """The window mapped back to the 640 x 350 screen (-1 for a colour not in
    the palette; with nearest, the nearest palette colour), and whether
    everything around the 4:3 box is black."""
    width, height, rgb = capture_window(x, window)
    index_of = INDEX_OF
    if nearest:
        index_of = dict(INDEX_OF)
        for p in range(0, len(rgb), 3):
            colour = tuple(rgb[p:p + 3])
            if colour not in index_of:
                index_of[colour] = nearest_index(colour)
    bx, by, bw, bh = box_of(width, height)
    out = [0] * (W * H)
    for y in range(H):
        sy = by + int((y + 0.5) * bh / H)
        row = sy * width
        for xx in range(W):
            sx = bx + int((xx + 0.5) * bw / W)
            p = (row + sx) * 3
            out[y * W + xx] = index_of.get(tuple(rgb[p:p + 3]), -1)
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
# How long the viewer under test waits for a terminal that never answers, in
# seconds: the build's setting, which CTest passes on.
ANSWER_WAIT = int(os.environ.get("TIRVEL_ANSWER_WAIT_MS", "1000")) / 1000.0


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
        self.answered_to = {}  # query -> where in shown the search for it goes on
        if drain:
            self.reader = threading.Thread(target=self._drain, daemon=True)
            self.reader.start()

    def _drain(self):
        read_terminal(self.master, self._shown_and_answered)

    def _shown_and_answered(self, data):
        # Each time a query comes, as a terminal answers (the viewer asks
        # again for sizes after a resize); from where the last one ended.
        with self.shown_lock:
            self.shown += data
            for query, reply in self.answers.items():
                start = self.answered_to.get(query, 0)
                found = self.shown.find(query, start)
                while found >= 0:
                    os.write(self.master, reply)
                    start = found + len(query)
                    found = self.shown.find(query, start)
                self.answered_to[query] = max(start, len(self.shown) - len(query) + 1)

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

    def wait_key_mode(self, timeout=10.0):
        try:
            return wait_until(self.in_key_mode, "key mode", timeout, poll=0.01)
        except AssertionError:
            return False

    def wait_output(self, predicate, what, timeout=30.0):
        """What the terminal was sent, once predicate holds for it. As long
        as the waits for a captured picture: a sanitized build on two busy
        cores took over 10 s to write one sixel page."""
        return wait_until(self.terminal_output, what, timeout, poll=0.02, accept=predicate)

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

    def find_window(self, x, timeout=30):
        def window():
            if not self.alive():
                raise AssertionError("tirvel ended: %r" % self.errors())
            ids = x.run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid), check=False).stdout.split()
            return ids[0].decode() if ids else None
        self.window = wait_until(window, "no window", timeout)
        return self.window

    def capture(self, x):
        return capture_window(x, self.window)

    def capture_error(self, error):
        return "capture failed: %s %r %r" % (error.cmd[0], error.stderr[-300:] if error.stderr else b"",
                                             self.errors()[-300:])

    def screen(self, x, nearest=False):
        """The window mapped back to the 640 x 350 screen, as window_screen."""
        return window_screen(x, self.window, nearest)

    def wait_screen(self, x, expected, timeout=20.0, nearest=False):
        """Waits until the window shows `expected`; returns None or the last difference."""
        def difference():
            try:
                got, _, _ = self.screen(x, nearest)
            except subprocess.CalledProcessError as error:
                return self.capture_error(error)
            return first_difference(got, expected.px)
        try:
            return wait_until(difference, "the window's screen", timeout, accept=is_none)
        except AssertionError as error:
            return str(error)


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

    def assertEnds(self, run, timeout=10.0, status=0):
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


# ---------------------------------------------------------------- decoding pictures

def decode_sixel(data):
    """Palette-register indices of the first sixel image in data, as rows."""
    start = data.index(b"\x1bP")
    body = data[data.index(b"q", start) + 1:data.index(b"\x1b\\", start)]
    m = re.match(rb'"1;1;(\d+);(\d+)', body)
    width, height = int(m.group(1)), int(m.group(2))
    body = body[m.end():]
    img = [[-1] * width for _ in range(height)]
    colour, x, band, i = 0, 0, 0, 0
    while i < len(body):
        c = body[i:i + 1]
        if c == b"#":
            m = re.match(rb"#(\d+)(;2;\d+;\d+;\d+)?", body[i:])
            if not m.group(2):
                colour = int(m.group(1))
            i += m.end()
            continue
        if c == b"$":
            x = 0
        elif c == b"-":
            x, band = 0, band + 6
        elif c == b"!":
            m = re.match(rb"!(\d+)(.)", body[i:], re.S)
            for _ in range(int(m.group(1))):
                x = put_sixel(img, x, band, m.group(2)[0] - 63, colour)
            i += m.end()
            continue
        else:
            x = put_sixel(img, x, band, body[i] - 63, colour)
        i += 1
    return img


def put_sixel(img, x, band, bits, colour):
    for r in range(6):
        if bits & (1 << r) and band + r < len(img):
            img[band + r][x] = colour
    return x + 1


def png_rows(png):
    """A PNG's header fields and its rows of bytes with the filters undone,
    as the PNG standard defines them (every filter type), without the
    encoder's library."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "no PNG"
    pos, idat, palette = 8, b"", []
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    bpp = max(1, channels * depth // 8)  # the filters' distance, in bytes
    raw = zlib.decompress(idat)
    stride = (width * depth * channels + 7) // 8
    rows, previous, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = previous[x]
            c = previous[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, depth, colour_type, palette, rows


def decode_png(png):
    """The palette indices and the palette of an indexed PNG."""
    width, height, depth, colour_type, palette, lines = png_rows(png)
    assert colour_type == 3, "not an indexed PNG"
    per_byte = 8 // depth
    rows = [[(line[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & ((1 << depth) - 1) for x in range(width)]
            for line in lines]
    return rows, palette, depth


def decode_png_rgb(png):
    """Width, height and a pixel function (x, y) -> (r, g, b) of an 8-bit RGB
    or RGBA PNG (a browser's screenshot)."""
    width, height, depth, colour_type, _, lines = png_rows(png)
    assert depth == 8 and colour_type in (2, 6), "not an 8-bit RGB PNG"
    n = 3 if colour_type == 2 else 4
    return width, height, lambda x, y: tuple(lines[y][x * n:x * n + 3])


def kitty_payload(data, start):
    """The base64 payload of the kitty image whose first chunk is at start."""
    payload, pos = b"", start
    while True:
        semi = data.index(b";", pos)
        end = data.index(b"\x1b\\", semi)
        payload += data[semi + 1:end]
        if b"m=1" not in data[pos:semi]:
            return payload
        pos = data.index(b"\x1b_G", end)


def decode_kitty(data):
    """Palette indices of the first kitty image in data, as rows: a PNG of the
    EGA colours."""
    start = data.index(b"\x1b_Ga=T")
    control = data[start + 3:data.index(b";", start)].decode()
    keys = dict(kv.split("=") for kv in control.split(","))
    assert keys["f"] == "100", "not a PNG"
    rows, palette, _ = decode_png(base64.b64decode(kitty_payload(data, start)))
    return [[INDEX_OF.get(palette[i], -1) for i in row] for row in rows]


def back_to_screen(img):
    """An image of the 4:3 box mapped back to the 640 x 350 screen, pixel centres."""
    bh, bw = len(img), len(img[0])
    return [img[int((y + 0.5) * bh / H)][int((x + 0.5) * bw / W)] for y in range(H) for x in range(W)]



def parse_cells(captured):
    """capture-pane -e output as rows of (char, fg, bg) with RGB tuples or None."""
    rows = []
    for line in captured.split("\n"):
        fg = bg = None
        reverse = False
        cells = []
        i = 0
        while i < len(line):
            if line[i] == "\x1b":
                # Any control sequence or string is taken whole, so that a
                # form another tmux version writes never counts as cells; of
                # them only SGR matters, in its ; or : forms.
                m = re.match(r"\x1b(\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|.)", line[i:])
                i += m.end() if m else 1
                if not m or not m.group(1).startswith("[") or not m.group(1).endswith("m"):
                    continue
                body = m.group(1)[1:-1]
                if not re.fullmatch(r"[0-9;:]*", body):
                    continue
                params = []
                for group in body.split(";"):
                    # 38:2::r:g:b or 38:2:r:g:b, 38:5:n: the ; forms' numbers.
                    sub = [int(p) if p else 0 for p in group.split(":")]
                    if len(sub) == 6 and sub[1] == 2:
                        sub = sub[:2] + sub[3:]
                    params += sub
                j = 0
                while j < len(params):
                    p = params[j]
                    if p == 0:
                        fg = bg = None
                        reverse = False
                    elif p == 7:
                        reverse = True
                    elif p == 27:
                        reverse = False
                    elif p in (38, 48) and params[j + 1] == 2:
                        colour = tuple(params[j + 2:j + 5])
                        if p == 38:
                            fg = colour
                        else:
                            bg = colour
                        j += 4
                    elif p in (38, 48) and params[j + 1] == 5:
                        j += 2
                    elif p == 39:
                        fg = None
                    elif p == 49:
                        bg = None
                    j += 1
                continue
            f, b = (bg, fg) if reverse else (fg, bg)
            cells.append((line[i], f, b))
            i += 1
        rows.append(cells)
    return rows


def hue(rgb):
    if rgb is None:
        return "black"
    r, g, b = rgb
    if max(rgb) < 40:
        return "black"
    if g > r + 40 and g > b + 40:
        return "green"
    if r > g + 40 and r > b + 40:
        return "red"
    if abs(r - g) < 24 and abs(g - b) < 24:
        return "grey"
    return "other"


def cell_hues(cell):
    ch, fg, bg = cell
    hues = set()
    if ch != " ":
        hues.add(hue(fg))
    if ch != "\u2588":
        hues.add(hue(bg))
    return hues



SIXEL_TERMINAL = {b"\x1b[c": b"\x1b[?62;4;22c"}
KITTY_TERMINAL = {b"\x1b[c": b"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c"}



def near_palette(rgb):
    """Sixel colours are whole percents: 67 % of 255 shows as 171, not 170."""
    for i, c in enumerate(PALETTE):
        ref = ((c >> 16) & 255, (c >> 8) & 255, c & 255)
        if all(abs(a - b) <= 3 for a, b in zip(rgb, ref)):
            return i
    return -1


def picture_box(width, height, rgb):
    """The picture's box from its lit pixels: the lines span x = 0 to 639 and the
    top guide line is row 0, so the box starts at the first lit pixel."""
    lit_rows = [y for y in range(height) if rgb[y * width * 3:(y + 1) * width * 3].strip(b"\0")]
    if not lit_rows:
        return None
    top = lit_rows[0]
    row = rgb[top * width * 3:(top + 1) * width * 3]
    lit = [x for x in range(width) if row[x * 3:x * 3 + 3] != b"\0\0\0"]
    left, right = lit[0], lit[-1]
    bw = right - left + 1
    return left, top, bw, bw * 3 // 4


def sample(width, rgb, box):
    bx, by, bw, bh = box
    out = []
    for y in range(H):
        sy = by + int((y + 0.5) * bh / H)
        for xx in range(W):
            sx = bx + int((xx + 0.5) * bw / W)
            p = (sy * width + sx) * 3
            out.append(near_palette(tuple(rgb[p:p + 3])))
    return out



class TerminalWindow:
    """A terminal emulator under Xvfb running tirvel; its status in a file."""

    def __init__(self, test, x, command, data, name, env=None, prompt=None):
        self.test, self.x = test, x
        path = test.files.make(name, data)
        self.status = os.path.join(test.files.dir, "status")
        inner = "env -u DISPLAY -u WAYLAND_DISPLAY %s %s; echo $? > %s" % (
            shlex.quote(TIRVEL), shlex.quote(path), shlex.quote(self.status))
        if prompt:
            inner += "; printf %s %s; sleep 60" % ("%s", shlex.quote(prompt))
        self.proc = subprocess.Popen(command + ["sh", "-c", inner], env=env or x.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        test.addCleanup(self.close)
        self.window = window_of_process(x, self.proc.pid)
        test.assertIsNotNone(self.window, "no terminal window")

    def capture(self):
        return capture_window(self.x, self.window)

    def wait_page(self, expected, what="the page", timeout=30.0):
        """The picture's box once the terminal shows expected."""
        return wait_picture(self.capture, expected, what, timeout)[0]

    def wait_lit(self, what, accept, timeout=30.0):
        """The (x, y) of every pixel that is not black, once accept takes them."""
        def lit():
            width, height, rgb = self.capture()
            return [(i // 3 % width, i // 3 // width) for i in range(0, len(rgb), 3) if rgb[i:i + 3] != b"\0\0\0"]
        return wait_until(lit, what, timeout, poll=0.2, accept=accept, errors=(subprocess.CalledProcessError,))

    def key(self, *keys):
        self.x.run("xdotool", "windowfocus", self.window, check=False)
        for k in keys:
            self.x.run("xdotool", "key", k)
            time.sleep(0.25)

    def status_after_exit(self, timeout=20):
        return status_from_file(self.status, timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()



# A file whose one page has the wave on the upper guides: every line of it
# is a straight row of its own colour.
STRAIGHT_LINES = bytes(1920) + bytes(10)


class EtermWindow:
    """An Eterm under Xvfb running sh -c command; Eterm names no process on
    its window, so it is found by its class."""

    def __init__(self, test, x, command, geometry="80x24", env=None):
        self.test, self.x = test, x
        require_tool("Eterm", release_packages("eterm"))
        self.proc = subprocess.Popen(["Eterm", "-g", geometry, "--scrollbar", "0", "-e", "sh", "-c", command],
                                     env=env or x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        test.addCleanup(self.close)
        self.window = wait_until(lambda: x.run("xdotool", "search", "--class", "Eterm",
                                               check=False).stdout.split()[-1:], "no Eterm window", 30)[0]

    def line_bands(self):
        """(colour, first row, last row, solid) of each run of window rows
        mostly of one line colour, from the first green one (Eterm's menu
        bar above the terminal is grey too); solid when every row of it holds
        the colour in one run across more than half the window, as coloured
        cells do and glyphs do not."""
        width, height, rgb = capture_window(self.x, self.window)
        found = []
        for y in range(height):
            row = [hue(tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3])) for x in range(width)]
            for colour in ("green", "red", "grey"):
                if row.count(colour) > width / 2:
                    longest, run = 0, 0
                    for c in row:
                        run = run + 1 if c == colour else 0
                        longest = max(longest, run)
                    solid = longest > width / 2
                    if found and found[-1][0] == colour and found[-1][2] == y - 1:
                        found[-1] = (colour, found[-1][1], y, found[-1][3] and solid)
                    else:
                        found.append((colour, y, y, solid))
        while found and found[0][0] != "green":
            found.pop(0)
        return found

    def wait_coloured_spaces(self, what):
        """Waits until the page of STRAIGHT_LINES shows as coloured cells:
        each line a solid band of whole cells, all of one height."""
        seen = wait_until(self.line_bands, what, 30, poll=0.3,
                          accept=lambda b: [c for c, _, _, _ in b] == ["green", "red", "grey"] * 3)
        self.test.assertTrue(all(solid for _, _, _, solid in seen), "not solid cells: %r" % seen)
        heights = {last - first + 1 for _, first, last, _ in seen}
        self.test.assertEqual(len(heights), 1, "bands of different heights: %r" % seen)
        return seen

    def keys(self, *keys):
        for key in keys:
            self.x.run("xdotool", "windowfocus", self.window, check=False)
            self.x.run("xdotool", "key", key)
            time.sleep(0.3)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def reduce_page(screen, width, height):
    """The page (a Screen, or its pixels) reduced as the viewer reduces it:
    the colour that matters most in each target pixel's share (waveform,
    centre line, guides, black)."""
    px = screen.px if hasattr(screen, "px") else screen
    rank = {0: 0, 2: 4, 4: 3, 7: 2}

    def spans(source, target):
        out = []
        for i in range(target):
            if target >= source:
                a = (2 * i + 1) * source // (2 * target)
                out.append((a, a + 1))
            else:
                a, b = i * source // target, (i + 1) * source // target
                out.append((a, max(b, a + 1)))
        return out

    xs, ys = spans(W, width), spans(H, height)
    out = []
    if all(b - a == 1 for a, b in xs):
        # Each target pixel of a row stands for one screen column (the
        # picture enlarged across): a row is looked up, not searched.
        columns = [a for a, _ in xs]
        for y0, y1 in ys:
            rows = [[px[sy * W + x] for x in columns] for sy in range(y0, y1)]
            out.append([max(cells, key=lambda c: rank.get(c, 1)) for cells in zip(*rows)] if len(rows) > 1
                       else rows[0])
        return out
    for y0, y1 in ys:
        row = []
        for x0, x1 in xs:
            best = px[y0 * W + x0]
            for sy in range(y0, y1):
                for sx in range(x0, x1):
                    c = px[sy * W + sx]
                    if rank.get(c, 1) > rank.get(best, 1):
                        best = c
            row.append(best)
        out.append(row)
    return out



class Weston:
    """weston on its X11 back end under Xvfb: a Wayland compositor with a seat."""

    def __init__(self, test, x=None, headless=False):
        self.runtime = tempfile.mkdtemp(prefix="tirvel-wl-")
        os.chmod(self.runtime, 0o700)
        test.addCleanup(shutil.rmtree, self.runtime, True)
        self.socket = "tirvel-test"
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        command = ["weston", "--socket=" + self.socket, "--idle-time=0"]
        if headless:
            command += ["--backend=headless-backend.so"]
        else:
            env["DISPLAY"] = x.display
            command += ["--backend=x11-backend.so", "--use-pixman", "--debug", "--width=1400", "--height=1100"]
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        test.addCleanup(self.close)
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, self.socket)), "weston's socket", 30)
        time.sleep(0.5)
        self.x = x
        self.park_pointer()
        self.env = dict(no_display_env(), XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)

    def park_pointer(self):
        """The pointer over weston's panel in the top-left corner, where its
        cursor covers nothing that the screenshots compare (Xvfb starts it
        in the middle, over the windows)."""
        if self.x is not None:
            self.x.run("xdotool", "mousemove", "3", "3", check=False)

    def wait_picture(self, folder, expected, what="the page", timeout=30.0, reduced=False):
        """(box, screenshot) once a screenshot shows expected."""
        self.park_pointer()
        return wait_picture(lambda: self.screenshot(folder), expected, what, timeout, reduced=reduced)

    def screenshot(self, folder):
        for f in os.listdir(folder):
            if f.startswith("wayland-screenshot"):
                os.remove(os.path.join(folder, f))
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, capture_output=True, timeout=10)
        shots = [f for f in os.listdir(folder) if f.startswith("wayland-screenshot")]
        if not shots:
            return None
        ppm = subprocess.run([CONVERT, os.path.join(folder, shots[0]), "ppm:-"], capture_output=True,
                             check=True).stdout
        return read_ppm(ppm)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()



def reduced_difference(width, rgb, box, expected):
    """The first pixel of a picture smaller than the screen that is not the
    screen `expected` reduced as the viewer reduces it, or None."""
    bx, by, bw, bh = box
    for y, row in enumerate(reduce_page(expected, bw, bh)):
        for x, want in enumerate(row):
            p = ((by + y) * width + bx + x) * 3
            got = near_palette(tuple(rgb[p:p + 3]))
            if got != want:
                return "pixel (%d, %d) of the %d x %d picture is %d, expected %d" % (x, y, bw, bh, got, want)
    return None


def wait_picture(capture, expected, what, timeout=30.0, locate=None, reduced=False):
    """Captures until the picture found in a capture (width, height, rgb)
    shows the screen `expected` (reduced: smaller than the screen, as the
    viewer reduces it); returns (box, capture). Fails with the last
    difference seen. locate(width, height, rgb) finds the picture's box
    (find_picture by default)."""
    locate = locate or (lambda width, height, rgb: find_picture(width, height, rgb, 200 if reduced else W))

    def difference():
        shot = capture()
        if not shot:
            return "no capture", None
        width, height, rgb = shot
        box = locate(width, height, rgb)
        if not box:
            return "no picture", None
        if reduced:
            return reduced_difference(width, rgb, box, expected), (box, shot)
        return first_difference(sample(width, rgb, box), expected), (box, shot)
    return wait_until(difference, what, timeout, poll=0.2, accept=lambda d: d[0] is None,
                      errors=(subprocess.CalledProcessError,))[1]


def wait_grown_picture(x, window, capture, expected, box, size, what):
    """Resizes the terminal's window to size (w, h) and waits until it shows
    the screen `expected` exactly in a box wider than box, the one it had
    before; returns the new box."""
    x.run("xdotool", "windowsize", window, str(size[0]), str(size[1]))

    def larger(width, height, rgb):
        found = find_picture(width, height, rgb)
        return found if found and found[2] > box[2] else None
    return wait_picture(capture, expected, what, locate=larger)[0]


def find_picture(width, height, rgb, shortest=W):
    """The screen's box in a capture with other things in it: the longest run
    of EGA grey and green in a row (the top guide line spans the whole width,
    and the wave may touch it). Sixel greys are whole percents: near enoug"""
    known = {}

    def colour(x, y):
        p = (y * width + x) * 3
        key = rgb[p:p + 3]
        if key not in known:
            known[key] = near_palette(tuple(key))
        return known[key]

    for y in range(height):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        if not row.strip(b"\0"):
            continue
        x = 0
        best = None
        while x < width:
            if colour(x, y) == 7:
                start = x
                while x < width and colour(x, y) in (7, 2):
                    x += 1
                if x - start >= shortest and (best is None or x - start > best[2]):
                    best = (start, y, x - start, (x - start) * 3 // 4)
            x += 1
        if best:
            return best
    return None



def kitty_command(test, width=1300):
    cache = tempfile.mkdtemp(prefix="tirvel-kitty-")
    test.addCleanup(shutil.rmtree, cache, True)
    return ["env", "XDG_CACHE_HOME=" + cache, "XDG_CONFIG_HOME=" + cache, "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2",
            "kitty", "--config", "NONE", "-o", "initial_window_width=%d" % width, "-o", "initial_window_height=1000",
            "-o", "remember_window_size=no", "-e"]



class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class RangeHandler(QuietHandler):
    """Python's file server, with byte ranges as the usual servers (nginx,
    Apache, Caddy) serve them: Accept-Ranges on every file, 206 for a range."""

    def send_head(self):
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            return super().send_head()
        size = os.path.getsize(path)
        first, last = 0, size - 1
        ranged = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if ranged:
            first = int(ranged.group(1))
            last = min(int(ranged.group(2)) if ranged.group(2) else size - 1, size - 1)
            if first > last:
                self.send_error(416)
                return None
            if self.from_zero:  # a broken server: the range's length, from the file's start
                first, last = 0, last - first
        f = open(path, "rb")
        f.seek(first)
        self.send_response(206 if ranged else 200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(last - first + 1))
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.end_headers()
        self.remaining = last - first + 1
        return f

    remaining = None
    from_zero = False


class FromZeroHandler(RangeHandler):
    from_zero = True

    def copyfile(self, source, outputfile):
        if self.remaining is None:  # a listing, an error page
            return super().copyfile(source, outputfile)
        while self.remaining > 0:
            chunk = source.read(min(self.remaining, 1 << 16))
            if not chunk:
                return
            outputfile.write(chunk)
            self.remaining -= len(chunk)


def linked_site(site, folder):
    """folder made a copy of the built page `site` by links (absolute ones),
    so that files can be put beside the page without touching the build."""
    for name in os.listdir(site):
        os.symlink(os.path.join(os.path.abspath(site), name), os.path.join(folder, name))
    return folder


RGB_OF = [bytes(((c >> 16) & 255, (c >> 8) & 255, c & 255)) for c in PALETTE]


def canvas_difference(driver, expected, scaled=None):
    """The first pixel of the page's canvas box that is not the screen
    `expected` scaled as the viewer scales it (each direction enlarged or
    reduced, every line kept), or None. The canvas holds the palette's
    colours exactly. `scaled` keeps the scaled screen of each box size
    between polls."""
    width, height, data = driver.execute_script(CANVAS_RGB)
    rgb = base64.b64decode(data)
    bx, by, bw, bh = box_of(width, height)
    if scaled is None:
        scaled = {}
    if (bw, bh) not in scaled:
        scaled[(bw, bh)] = [(row, b"".join(RGB_OF[c] for c in row)) for row in reduce_page(expected, bw, bh)]
    for y, (row, want) in enumerate(scaled[(bw, bh)]):
        start = ((by + y) * width + bx) * 3
        got = rgb[start:start + bw * 3]
        if got != want:
            x = next(i for i in range(bw) if got[i * 3:i * 3 + 3] != want[i * 3:i * 3 + 3])
            return "pixel (%d, %d) of the %d x %d picture is %d, expected %d" % (
                x, y, bw, bh, INDEX_OF.get(tuple(got[x * 3:x * 3 + 3]), -1), row[x])
    return None


def serve(folder, ranges=False):
    """A static server of folder on 127.0.0.1; with ranges, one that serves
    byte ranges (Python's own does not); with ranges="from zero", one that
    answers every range with the bytes from the file's start."""
    kind = FromZeroHandler if ranges == "from zero" else RangeHandler if ranges else QuietHandler
    handler = functools.partial(kind, directory=folder)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    # A page that goes elsewhere mid-body closes its connection: no error.
    plain_error = server.handle_error
    server.handle_error = lambda request, address: (
        None if isinstance(sys.exc_info()[1], (ConnectionError, BrokenPipeError)) else plain_error(request, address))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def chromium_path():
    """Chromium: TIRVEL_CHROMIUM when set, else the one on PATH."""
    return os.environ.get("TIRVEL_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"


def browser_problem():
    """One line saying why Chromium cannot run here and how to mend it, or
    None when it starts. As a user other than root it needs its sandbox:
    unprivileged user namespaces, or Debian's setuid chromium-sandbox."""
    command = [chromium_path(), "--headless=new", "--disable-gpu", "--no-first-run", "--dump-dom", "about:blank"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.append("--no-sandbox")
    try:
        p = subprocess.run(command, capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return "Chromium did not start (%s): install Debian's chromium, or set TIRVEL_CHROMIUM" % error
    if b"No usable sandbox" in p.stderr:
        return ("Chromium has no usable sandbox here: install Debian's chromium-sandbox "
                "(apt-get install chromium-sandbox), or allow unprivileged user namespaces "
                "(sysctl -w kernel.unprivileged_userns_clone=1)")
    if b"<html" not in p.stdout:
        return "Chromium did not start: %s" % p.stderr.decode(errors="replace").strip().splitlines()[-1:]
    return None


def browser(width=1000, height=900, profile=None, arguments=(), phone=None):
    """Headless Chromium; its profile in `profile` (a folder the caller
    removes), so that nothing is left in /tmp. `arguments` go to Chromium
    (--force-device-scale-factor=1.25); `phone` is ChromeDriver's mobile
    emulation (deviceMetrics with touch)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    if profile:
        options.add_argument("--user-data-dir=" + profile)
    options.binary_location = chromium_path()
    for argument in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--enable-precise-memory-info",
                     "--js-flags=--expose-gc",
                     "--window-size=%d,%d" % (width, height)) + tuple(arguments):
        options.add_argument(argument)
    if phone:
        options.add_experimental_option("mobileEmulation", phone)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                            options=options)


CANVAS_RGB = """
var c = document.getElementById('screen');
var px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
var rgb = new Uint8Array(c.width * c.height * 3);
for (var i = 0, j = 0; i < px.length; i += 4, j += 3) { rgb[j] = px[i]; rgb[j+1] = px[i+1]; rgb[j+2] = px[i+2]; }
var s = '';
for (var k = 0; k < rgb.length; k += 32768) { s += String.fromCharCode.apply(null, rgb.subarray(k, k + 32768)); }
return [c.width, c.height, btoa(s)];
"""


def processes_left():
    """The processes this suite started (by their mark) still running: (pid, command line)."""
    mark = ("%s=%d" % (SUITE_MARK, os.getpid())).encode()
    left = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % entry) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                left.append((int(entry), f.read().replace(b"\0", b" ").decode(errors="replace").strip()))
        except OSError:
            continue
    return left


def main():
    """Runs the suite's tests; then fails the suite if a process it started
    is still running a few seconds after the last test."""
    result = unittest.main(verbosity=2, exit=False).result
    left = []
    deadline = time.monotonic() + 5.0
    while True:
        left = processes_left()
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    for pid, command in left:
        print("left running by the suite: %d %s" % (pid, command))
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    sys.exit(0 if result.wasSuccessful() and not left else 1)
