"""The screen in the terminal when there is no display: block symbols in tmux,
sixel in a real xterm, and kitty and sixel pictures decoded back to pixels
from scripted terminals."""

import base64
import os
import re
import shlex
import signal
import subprocess
import tempfile
import time
import unittest
import zlib

import harness as h

NO_DISPLAY = h.no_display_env()


def quiet_pages():
    """Page 1: every byte 0 (wave on the upper guides); page 2: 128 (on the centres)."""
    return bytes(1920) + bytes([128]) * 1920 + bytes(10)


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


def decode_kitty(data):
    """Palette indices of the first kitty image in data, as rows."""
    start = data.index(b"\x1b_Ga=T")
    control = data[start + 3:data.index(b";", start)].decode()
    keys = dict(kv.split("=") for kv in control.split(","))
    width, height = int(keys["s"]), int(keys["v"])
    payload, pos = b"", start
    while True:
        semi = data.index(b";", pos)
        end = data.index(b"\x1b\\", semi)
        payload += data[semi + 1:end]
        if b"m=1" not in data[pos:semi]:
            break
        pos = data.index(b"\x1b_G", end)
    rgb = base64.b64decode(payload)
    if "o" in keys:
        rgb = zlib.decompress(rgb)
    assert len(rgb) == width * height * 3
    img = []
    for y in range(height):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        img.append([h.INDEX_OF.get(tuple(row[x * 3:x * 3 + 3]), -1) for x in range(width)])
    return img


def back_to_screen(img):
    """An image of the 4:3 box mapped back to the 640 x 350 screen, pixel centres."""
    bh, bw = len(img), len(img[0])
    return [img[int((y + 0.5) * bh / h.H)][int((x + 0.5) * bw / h.W)] for y in range(h.H) for x in range(h.W)]


# ---------------------------------------------------------------- symbol pictures in tmux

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
                m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
                if not m:
                    i += 1
                    continue
                params = [int(p) if p else 0 for p in m.group(1).split(";")]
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
                i += m.end()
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


class Tmux:
    def __init__(self, command, columns=100, rows=36, env=None):
        self.name = "tirvel-%d" % os.getpid()
        self.socket = ["tmux", "-L", self.name, "-f", "/dev/null"]
        self.env = env or NO_DISPLAY
        self.run("new-session", "-d", "-x", str(columns), "-y", str(rows), command)

    def run(self, *args):
        return subprocess.run(self.socket + list(args), env=self.env, capture_output=True, text=True,
                              timeout=10, check=True).stdout

    def capture(self):
        return self.run("capture-pane", "-p", "-e")

    def keys(self, *keys):
        self.run("send-keys", *keys)

    def close(self):
        subprocess.run(self.socket + ["kill-server"], env=self.env, capture_output=True)


class SymbolsInTmuxTest(h.TestCase):
    def wait_for(self, tmux, predicate, what, timeout=5.0):
        end = time.time() + timeout
        while time.time() < end:
            rows = parse_cells(tmux.capture())
            if predicate(rows):
                return rows
            time.sleep(0.1)
        self.fail("%s; pane:\n%s" % (what, tmux.run("capture-pane", "-p")))

    def test_pages_in_block_symbols(self):
        path = self.files.make("quiet.raw", quiet_pages())
        status = os.path.join(self.files.dir, "status")
        script = ("stty -g > {d}/before; {t} {f}; echo $? > {s}; stty -g > {d}/after; sleep 60"
                  .format(d=shlex.quote(self.files.dir), t=shlex.quote(h.TIRVEL), f=shlex.quote(path),
                          s=shlex.quote(status)))
        env = dict(NO_DISPLAY, COLORTERM="truecolor")
        tmux = Tmux("bash --norc --noprofile -c %s" % shlex.quote(script), env=env)
        self.addCleanup(tmux.close)

        # The 100 x 36 pane: 35 rows for the picture, cells taken as 8 x 16 pixels,
        # so the 4:3 box is 93 x 34 cells, 3 columns in.
        columns, rows, left = 93, 34, 3

        def rows_with(rows_, colour):
            found = []
            for y, row in enumerate(rows_[:rows]):
                inside = row[left:left + columns]
                if sum(colour in cell_hues(c) for c in inside) > columns * 0.8:
                    found.append(y)
            return found

        def cell_row(pixel_row):
            return pixel_row * rows // h.H

        grid = self.wait_for(tmux, lambda r: len(rows_with(r, "red")) == 3, "three red centre lines")
        self.assertEqual(rows_with(grid, "red"), [cell_row(c) for c in (45, 157, 269)])
        self.assertEqual(rows_with(grid, "green"), [cell_row(c - 45) for c in (45, 157, 269)])
        grey = rows_with(grid, "grey")
        for c in (45, 157, 269):
            self.assertIn(cell_row(c + 45), grey)
        # Only the line colours, and nothing outside the box.
        for y, row in enumerate(grid[:rows]):
            for x, cell in enumerate(row):
                hues = cell_hues(cell)
                self.assertLessEqual(hues, {"black", "green", "red", "grey"}, (x, y, cell))
                if x < left or x >= left + columns:
                    self.assertEqual(hues, {"black"}, (x, y))

        tmux.keys("a")
        grid = self.wait_for(tmux, lambda r: not rows_with(r, "red") and len(rows_with(r, "green")) == 3,
                             "page 2: green on the centre lines")
        self.assertEqual(rows_with(grid, "green"), [cell_row(c) for c in (45, 157, 269)])

        tmux.keys("Escape")
        time.sleep(0.3)
        text = tmux.run("capture-pane", "-p").split("\n")
        self.assertEqual(text[rows].strip(), "Press any key to exit.", "text below the picture")
        # And drawn on the screen: grey text cells at the top left.
        grid = parse_cells(tmux.capture())
        self.assertIn("grey", set().union(*(cell_hues(c) for c in grid[0][left:left + 10])))

        tmux.keys("q")
        end = time.time() + 5
        while not os.path.exists(status) and time.time() < end:
            time.sleep(0.05)
        time.sleep(0.2)
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0")
        with open(os.path.join(self.files.dir, "before")) as b, open(os.path.join(self.files.dir, "after")) as a:
            self.assertEqual(a.read(), b.read(), "stty -g differs after the run")
        shown = tmux.run("capture-pane", "-p")
        self.assertNotIn("\u2594", shown, "still on the alternate screen")


# ---------------------------------------------------------------- scripted terminals

SIXEL_TERMINAL = {b"\x1b[c": b"\x1b[?62;4;22c"}
KITTY_TERMINAL = {b"\x1b[c": b"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c"}


class ScriptedTerminalTest(h.TestCase):
    def picture_run(self, data, name, answers, size=(160, 50, 1600, 1000)):
        env = dict(NO_DISPLAY, TERM="xterm-256color")
        r = self.start(self.files.make(name, data), env=env, size=size, answers=answers)
        return r

    def wait_output(self, r, predicate, what, timeout=5.0):
        end = time.time() + timeout
        while time.time() < end:
            out = r.terminal_output()
            if predicate(out):
                return out
            time.sleep(0.02)
        self.fail(what)

    def check_pages(self, decode, marker, answers, name):
        data = h.noise(1920 * 2 + 100, seed=31)
        signed = name.lower().endswith("sam")
        r = self.picture_run(data, name, answers)
        start = time.time()
        out = self.wait_output(r, lambda o: o.count(marker) >= 1 and o.rstrip().endswith(b"\x1b\\"),
                               "no picture")
        first_ms = (time.time() - start) * 1000
        frame = out[out.index(marker):]
        img = decode(frame)
        self.assertEqual((len(img[0]), len(img)), (1000, 750))
        self.assertIsNone(h.first_difference(back_to_screen(img), h.page_of(data, signed, 0).px), "page 1")
        sent = len(r.terminal_output())
        pressed = time.time()
        r.type(b" ")
        out = self.wait_output(r, lambda o: o.count(marker) >= 2 and o.rstrip().endswith(b"\x1b\\"),
                               "no second picture")
        key_ms = (time.time() - pressed) * 1000
        second = out[sent:]
        img = decode(second[second.index(marker):])
        self.assertIsNone(h.first_difference(back_to_screen(img), h.page_of(data, signed, 1).px), "page 2")
        # A resized terminal gets a new picture of the new size.
        h.set_size(r.slave, 100, 40, 1000, 640)
        out = self.wait_output(r, lambda o: o.count(marker) >= 3 and o.rstrip().endswith(b"\x1b\\"),
                               "no picture after a resize")
        third = out[out.rindex(marker):]
        img = decode(third)
        self.assertEqual((len(img[0]), len(img)), (832, 624))  # 39 rows of 16 px: 624 * 4 / 3
        self.assertIsNone(h.first_difference(back_to_screen(img), h.page_of(data, signed, 1).px), "resized")
        r.type(b"\x1b")
        time.sleep(0.3)
        self.assertEqual(r.output(), h.MESSAGE)
        r.type(b"x")
        self.assertEnds(r)
        # The last bytes may still be on their way through the pseudo-terminal.
        self.wait_output(r, lambda o: o.endswith(b"\x1b[?25h\x1b[?1049l"), "alternate screen not left", 2.0)
        print("%s: %d bytes a page of 1000 x 750, first page %.0f ms after start, key to page %.0f ms"
              % (name.split(".")[0], len(second), first_ms, key_ms))

    def test_sixel_pictures_exact(self):
        self.check_pages(decode_sixel, b"\x1bP0;1;0q", SIXEL_TERMINAL, "sixel.sam")

    def test_kitty_pictures_exact(self):
        self.check_pages(decode_kitty, b"\x1b_Ga=T", KITTY_TERMINAL, "kitty.raw")

    def test_signals_leave_the_alternate_screen(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                r = self.picture_run(h.noise(5000), "signal.raw", SIXEL_TERMINAL)
                self.wait_output(r, lambda o: o.rstrip().endswith(b"\x1b\\"), "no picture")
                self.assertTrue(r.wait_key_mode())
                os.kill(r.pid, sig)
                self.assertEnds(r, timeout=1.0, status=-sig)
                self.wait_output(r, lambda o: o.endswith(b"\x1b[?25h\x1b[?1049l"), "alternate screen not left", 2.0)

    def test_silent_terminal_gets_symbols_quickly(self):
        data = quiet_pages()
        start = time.time()
        r = self.picture_run(data, "silent.raw", None, size=(100, 36, 0, 0))
        self.wait_output(r, lambda o: "\u2584".encode() in o or "\u2580".encode() in o, "no symbols", 2.0)
        elapsed = time.time() - start
        print("symbols: first page %.0f ms after start with a terminal that never answers" % (elapsed * 1000))
        # The one wait for an answer that never comes, and no more.
        self.assertGreater(elapsed, 0.9)
        self.assertLess(elapsed, 1.3)
        sent = len(r.terminal_output())
        pressed = time.time()
        # Late answers to the queries are no keys: two keys are still needed.
        r.type(b"\x1b[?62;4c\x1b_Gi=31;OK\x1b\\")
        self.assertStillWaiting(r, 0.3)
        r.type(b"a")
        self.wait_output(r, lambda o: len(o) > sent + 1000, "no second page")
        print("symbols: %d bytes a page of 93 x 34 cells" % (len(r.terminal_output()) - sent))
        self.assertStillWaiting(r, 0.2)
        r.type(b"a")
        self.assertStillWaiting(r, 0.2)
        r.type(b"a")
        self.assertEnds(r)


# ---------------------------------------------------------------- a real sixel terminal

class XtermSixelTest(h.TestCase):
    def test_sixel_in_xterm_vt340(self):
        x = h.XServer()
        self.addCleanup(x.close)
        data = h.noise(1920 * 2, seed=41)
        path = self.files.make("xterm.sam", data)
        status = os.path.join(self.files.dir, "status")
        inner = "env -u DISPLAY %s %s; echo $? > %s" % (shlex.quote(h.TIRVEL), shlex.quote(path),
                                                        shlex.quote(status))
        xterm = subprocess.Popen(["xterm", "-ti", "vt340", "-geometry", "120x45", "-bg", "black", "-fg", "white",
                                  "+sb", "-e", "bash", "-c", inner], env=x.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: xterm.poll() is None and xterm.kill())
        end = time.time() + 10
        window = None
        while time.time() < end and not window:
            r = x.run("xdotool", "search", "--onlyvisible", "--pid", str(xterm.pid), check=False)
            window = r.stdout.split()[0].decode() if r.stdout.split() else None
            time.sleep(0.1)
        self.assertIsNotNone(window, "no xterm window")
        expected = h.page_of(data, True, 0).px
        end = time.time() + 10
        diff = "no picture"
        while time.time() < end:
            width, height, rgb = h.capture_window(x, window)
            box = picture_box(width, height, rgb)
            if box:
                got = sample(width, rgb, box)
                diff = h.first_difference(got, expected)
                if diff is None:
                    break
            time.sleep(0.2)
        self.assertIsNone(diff)
        # No window manager gives xterm the focus: the pointer over it does.
        x.run("xdotool", "mousemove", "--window", window, "20", "20")
        x.run("xdotool", "key", "Escape")
        time.sleep(0.3)
        x.run("xdotool", "key", "q")
        xterm.wait(10)
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0")


def near_palette(rgb):
    """Sixel colours are whole percents: 67 % of 255 shows as 171, not 170."""
    for i, c in enumerate(h.PALETTE):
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
    for y in range(h.H):
        sy = by + int((y + 0.5) * bh / h.H)
        for xx in range(h.W):
            sx = bx + int((xx + 0.5) * bw / h.W)
            p = (sy * width + sx) * 3
            out.append(near_palette(tuple(rgb[p:p + 3])))
    return out


if __name__ == "__main__":
    unittest.main(verbosity=2)
