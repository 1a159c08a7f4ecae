"""The picture in real terminals and on a real Wayland compositor, captured
and compared pixel by pixel: kitty started cold, mlterm, xterm with 16
colours, foot and the SDL window under weston, and weston without a seat."""

import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import harness as h
import test_picture as pictures

# xterm's 16 colours set to the EGA ones, as the Linux console has them.
EGA_XTERM_COLOURS = []
for ansi, ega in enumerate((0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15)):
    EGA_XTERM_COLOURS += ["-xrm", "XTerm*color%d: #%06x" % (ansi, h.PALETTE[ega])]


XTERM_FONT = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1"
XTERM_CELL = (6, 13)


class TerminalWindow:
    """A terminal emulator under Xvfb running tirvel; its status in a file."""

    def __init__(self, test, x, command, data, name, env=None):
        self.test, self.x = test, x
        path = test.files.make(name, data)
        self.status = os.path.join(test.files.dir, "status")
        inner = "env -u DISPLAY -u WAYLAND_DISPLAY %s %s; echo $? > %s" % (
            shlex.quote(h.TIRVEL), shlex.quote(path), shlex.quote(self.status))
        self.proc = subprocess.Popen(command + ["sh", "-c", inner], env=env or x.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        test.addCleanup(self.close)
        self.window = h.window_of_process(x, self.proc.pid)
        test.assertIsNotNone(self.window, "no terminal window")

    def wait_page(self, expected, timeout=20.0):
        end = time.time() + timeout
        diff = "no picture"
        while time.time() < end:
            try:
                width, height, rgb = h.capture_window(self.x, self.window)
            except subprocess.CalledProcessError:
                time.sleep(0.2)
                continue
            box = find_picture(width, height, rgb)
            if box:
                diff = h.first_difference(pictures.sample(width, rgb, box), expected)
                if diff is None:
                    return None, box
            time.sleep(0.2)
        return diff, None

    def key(self, *keys):
        self.x.run("xdotool", "windowfocus", self.window, check=False)
        for k in keys:
            self.x.run("xdotool", "key", k)
            time.sleep(0.25)

    def status_after_exit(self, timeout=10):
        return h.status_from_file(self.status, timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class RealTerminalTest(h.WindowTestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.XServer(size="1600x1200")

    def check_two_pages(self, command, name, env=None):
        data = h.noise(1920 * 2 + 10, seed=61)
        signed = name.lower().endswith("sam")
        t = TerminalWindow(self, self.x, command, data, name, env)
        diff, box = t.wait_page(h.page_of(data, signed, 0).px)
        self.assertIsNone(diff, "first page")
        t.key("space")
        diff, _ = t.wait_page(h.page_of(data, signed, 1).px)
        self.assertIsNone(diff, "second page")
        t.key("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")
        print("%s: page %d x %d, every pixel matched" % (command[0], box[2], box[3]))

    def test_kitty_started_cold(self):
        cache = tempfile.mkdtemp(prefix="tirvel-kitty-")
        self.addCleanup(shutil.rmtree, cache, True)
        env = dict(self.x.env, XDG_CACHE_HOME=cache, MESA_SHADER_CACHE_DISABLE="true", LIBGL_ALWAYS_SOFTWARE="1", LP_NUM_THREADS="2",
                   XDG_CONFIG_HOME=cache)
        self.check_two_pages(["kitty", "--config", "NONE", "-o", "initial_window_width=1300",
                              "-o", "initial_window_height=1000", "-o", "remember_window_size=no", "-e"],
                             "kitty.sam", env)

    def test_mlterm_sixel(self):
        self.check_two_pages(["mlterm", "-g", "150x55", "-b", "black", "-f", "white", "-e"], "mlterm.raw")

    def test_xterm_sixteen_colours(self):
        """Half blocks in the 16 ANSI colours, which are the EGA ones here:
        each cell's halves match the page reduced as the viewer reduces it."""
        data = h.noise(1920 + 10, seed=62)
        command = ["xterm", "-u8", "-geometry", "100x40", "-bg", "black", "-fg", "white", "+sb", "-tn", "xterm",
                   "-fn", XTERM_FONT] + EGA_XTERM_COLOURS + ["-e"]
        t = TerminalWindow(self, self.x, command, data, "plain.raw",
                           dict(self.x.env, COLORTERM="", LANG="C.UTF-8"))
        expected = h.page_of(data, False, 0)
        end = time.time() + 15
        diff = "no picture"
        while time.time() < end and diff:
            width, height, rgb = h.capture_window(self.x, t.window)
            diff = half_blocks_differ(width, height, rgb, expected)
            time.sleep(0.2)
        self.assertIsNone(diff)
        t.key("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")


def reduce_page(screen, width, height):
    """The page reduced as the viewer reduces it: the colour that matters most
    in each target pixel's share (waveform, centre line, guides, black)."""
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

    xs, ys = spans(h.W, width), spans(h.H, height)
    out = []
    for y0, y1 in ys:
        row = []
        for x0, x1 in xs:
            best = screen.px[y0 * h.W + x0]
            for sy in range(y0, y1):
                for sx in range(x0, x1):
                    c = screen.px[sy * h.W + sx]
                    if rank.get(c, 1) > rank.get(best, 1):
                        best = c
            row.append(best)
        out.append(row)
    return out


def half_blocks_differ(width, height, rgb, expected):
    """Compares each cell's top and bottom colour in an xterm capture (cells
    of XTERM_CELL, inside xterm's border) with the page reduced as the viewer
    reduces it."""
    cell_w, cell_h = XTERM_CELL
    border = (width - 100 * cell_w) // 2
    if not rgb.strip(b"\0"):
        return "no picture"
    # 100 x 40 cells, one row kept for text: the 4:3 box is 100 columns wide
    # and as many rows as 3/4 of its width fills.
    rows = 100 * cell_w * 3 // 4 // cell_h
    halves = reduce_page(expected, 100, rows * 2)
    for r in range(rows):
        for c in range(100):
            for half, dy in ((0, 2), (1, cell_h - 3)):
                x = border + c * cell_w + cell_w // 2
                y = border + r * cell_h + dy
                got = pictures.near_palette(tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]))
                want = halves[2 * r + half][c]
                if got != want:
                    return "cell (%d, %d) %s half is %d, expected %d" % (c, r, ("top", "bottom")[half], got, want)
    return None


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
        end = time.time() + 15
        while not os.path.exists(os.path.join(self.runtime, self.socket)) and time.time() < end:
            time.sleep(0.05)
        time.sleep(0.5)
        self.x = x
        self.park_pointer()
        self.env = dict(h.no_display_env(), XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)

    def park_pointer(self):
        """The pointer over weston's panel in the top-left corner, where its
        cursor covers nothing that the screenshots compare (Xvfb starts it
        in the middle, over the windows)."""
        if self.x is not None:
            self.x.run("xdotool", "mousemove", "3", "3", check=False)

    def wait_picture(self, folder, expected, timeout=20.0):
        """Screenshots until the screen's picture in one matches expected;
        (None, box, capture) then, else (the last difference, None, None)."""
        self.park_pointer()
        end = time.time() + timeout
        diff = "no screenshot"
        while time.time() < end:
            shot = self.screenshot(folder)
            if shot:
                width, height, rgb = shot
                box = find_picture(width, height, rgb)
                diff = h.first_difference(pictures.sample(width, rgb, box), expected) if box else "no picture"
                if diff is None:
                    return None, box, shot
            time.sleep(0.3)
        return diff, None, None

    def screenshot(self, folder):
        for f in os.listdir(folder):
            if f.startswith("wayland-screenshot"):
                os.remove(os.path.join(folder, f))
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, capture_output=True, timeout=10)
        shots = [f for f in os.listdir(folder) if f.startswith("wayland-screenshot")]
        if not shots:
            return None
        ppm = subprocess.run([h.CONVERT, os.path.join(folder, shots[0]), "ppm:-"], capture_output=True,
                             check=True).stdout
        return h.read_ppm(ppm)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def find_picture(width, height, rgb):
    """The screen's box in a capture with other things in it: the longest run
    of EGA grey and green in a row (the top guide line spans the whole width,
    and the wave may touch it). Sixel greys are whole percents: near enough."""
    known = {}

    def colour(x, y):
        p = (y * width + x) * 3
        key = rgb[p:p + 3]
        if key not in known:
            known[key] = pictures.near_palette(tuple(key))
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
                if x - start >= h.W and (best is None or x - start > best[2]):
                    best = (start, y, x - start, (x - start) * 3 // 4)
            x += 1
        if best:
            return best
    return None


class WaylandTest(h.TestCase):
    def test_window_on_wayland_with_a_title_bar(self):
        x = h.XServer(size="1600x1300")
        self.addCleanup(x.close)
        w = Weston(self, x)
        data = h.noise(1920 * 2, seed=63)
        r = self.start(self.files.make("wayland.raw", data), env=w.env)
        expected = h.page_of(data, False, 0).px
        time.sleep(2)  # a screenshot while the window maps can catch it half drawn
        diff, box, shot = w.wait_picture(self.files.dir, expected)
        self.assertIsNone(diff, r.errors()[-500:])
        width, height, rgb = shot
        # A title bar above the window: one colour along its left end (the
        # desktop's wallpaper has a pattern), and not the picture's black.
        bx, by, bw, bh = box
        y = by - 12
        bar = {rgb[(y * width + bx + i) * 3:(y * width + bx + i) * 3 + 3] for i in range(2, 60)}
        self.assertEqual(len(bar), 1, "no title bar above the window")
        self.assertNotIn(b"\0\0\0", bar)
        r.close()

    def test_foot_sixel_on_wayland(self):
        x = h.XServer(size="1600x1300")
        self.addCleanup(x.close)
        w = Weston(self, x)
        data = h.noise(1920 * 2, seed=64)
        path = self.files.make("foot.sam", data)
        status = os.path.join(self.files.dir, "status")
        # Inside foot, as over ssh: no desktop for a window, the picture in foot.
        inner = "env -u WAYLAND_DISPLAY -u DISPLAY %s %s; echo $? > %s" % (shlex.quote(h.TIRVEL), shlex.quote(path),
                                                                         shlex.quote(status))
        foot = subprocess.Popen(["foot", "--config=/dev/null", "-W", "150x55", "sh", "-c", inner],
                                env=dict(w.env, TERM="foot"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: foot.poll() is None and foot.kill())
        diff, _, _ = w.wait_picture(self.files.dir, h.page_of(data, True, 0).px)
        self.assertIsNone(diff)

    def test_headless_compositor_without_a_seat(self):
        w = Weston(self, headless=True)
        path = self.files.make("headless.raw", h.noise(1920 * 2 + 1))
        p = subprocess.run([h.TIRVEL, path], input=b"ab", capture_output=True, env=w.env, timeout=10,
                           start_new_session=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
