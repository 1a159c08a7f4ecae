"""The screen in the terminal when there is no display: block symbols in tmux,
sixel in a real xterm, and kitty and sixel pictures decoded back to pixels
from scripted terminals."""

import itertools
import os
import re
import shlex
import signal
import subprocess
import time
import unittest

import harness as h

NO_DISPLAY = h.no_display_env()


def quiet_pages():
    """Page 1: every byte 0 (wave on the upper guides); page 2: 128 (on the centres)."""
    return bytes(1920) + bytes([128]) * 1920 + bytes(10)


# ---------------------------------------------------------------- symbol pictures in tmux

class Tmux:
    # A server of its own each time: the last one may still be going away
    # (kill-server does not wait), and a new session on its socket fails.
    started = itertools.count()

    def __init__(self, command, columns=100, rows=36, env=None, conf="/dev/null"):
        self.name = "tirvel-%d-%d" % (os.getpid(), next(Tmux.started))
        self.socket = ["tmux", "-L", self.name, "-f", conf]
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
    def wait_for(self, tmux, predicate, what, timeout=20.0):
        return h.wait_until(lambda: h.parse_cells(tmux.capture()), what, timeout, poll=0.1, accept=predicate)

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
        # so the 4:3 box is 93 cells wide, 744 x 558 px: 34.9 rows, so 35, 3
        # columns in.
        columns, rows, left = 93, 35, 3

        def rows_with(rows_, colour):
            found = []
            for y, row in enumerate(rows_[:rows]):
                inside = row[left:left + columns]
                if sum(colour in h.cell_hues(c) for c in inside) > columns * 0.8:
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
                hues = h.cell_hues(cell)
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
        grid = h.parse_cells(tmux.capture())
        self.assertIn("grey", set().union(*(h.cell_hues(c) for c in grid[0][left:left + 10])))

        tmux.keys("q")
        self.assertEqual(h.status_from_file(status), "0")
        time.sleep(0.2)
        with open(os.path.join(self.files.dir, "before")) as b, open(os.path.join(self.files.dir, "after")) as a:
            self.assertEqual(a.read(), b.read(), "stty -g differs after the run")
        shown = tmux.run("capture-pane", "-p")
        self.assertNotIn("\u2594", shown, "still on the alternate screen")


    def test_gnu_screen_gets_its_colours_and_a_clean_screen_after(self):
        """Inside GNU screen (its defaults: no alternate screen), under a
        terminal that says it has 24-bit colours: screen drops those, so the
        picture comes in the 256 colours it passes on; after the run the
        prompt starts on a clean screen."""
        path = self.files.make("screen.raw", h.noise(1920 + 10, seed=81))
        status = os.path.join(self.files.dir, "status")
        conf = self.files.make("tmux.conf", b"set -g default-terminal tmux-256color\nset -g status off\n")
        inner = "%s %s; echo $? > %s; printf P; sleep 60" % (shlex.quote(h.TIRVEL), shlex.quote(path),
                                                            shlex.quote(status))
        # screen's own folder and name, so that its server, which outlives the
        # tmux client it runs in, can be told to quit when the test ends.
        folder = os.path.join(self.files.dir, "screens")
        os.mkdir(folder, 0o700)
        name = "tirvel-colours-%d" % os.getpid()
        env = dict(NO_DISPLAY, COLORTERM="truecolor", SCREENDIR=folder)
        command = "screen -c /dev/null -S %s sh -c %s" % (name, shlex.quote(inner))
        tmux = Tmux(command, env=env, conf=conf)
        self.addCleanup(subprocess.run, ["screen", "-S", name, "-X", "quit"], capture_output=True, timeout=10,
                        env=env)
        self.addCleanup(tmux.close)
        shown = h.wait_until(tmux.capture, "no green cells", 20, poll=0.1,
                             accept=lambda text: "48;5;34m" in text or "38;5;34m" in text)
        self.assertNotIn(";2;", shown, "24-bit colours, which screen drops")
        tmux.keys("Escape")
        time.sleep(1.0)  # screen holds an Escape for a moment, for a sequence
        tmux.keys("q")
        self.assertEqual(h.status_from_file(status), "0")
        h.wait_until(lambda: tmux.run("capture-pane", "-p").rstrip("\n"), "only the prompt on the screen", 20,
                     accept=lambda text: text.strip() == "P")


# ---------------------------------------------------------------- scripted terminals

class ScriptedTerminalTest(h.TestCase):
    def picture_run(self, data, name, answers, size=(160, 50, 1600, 1000)):
        env = dict(NO_DISPLAY, TERM="xterm-256color")
        r = self.start(self.files.make(name, data), env=env, size=size, answers=answers)
        return r

    def picture(self, img, size, whole_cells):
        """The picture of `size` at the top left of a frame; a sixel frame
        covers whole cells, black beyond the picture."""
        width, height = size
        if whole_cells:
            cell_w, cell_h = whole_cells
            self.assertEqual((len(img[0]) % cell_w, len(img) % cell_h), (0, 0), "the frame ends inside a cell")
            self.assertEqual((len(img[0]) // cell_w, len(img) // cell_h),
                             (-(-width // cell_w), -(-height // cell_h)), "more cells than the picture needs")
        else:
            self.assertEqual((len(img[0]), len(img)), size)
        for y, row in enumerate(img):
            outside = row[width:] if y < height else row
            self.assertEqual(set(outside) - {0}, set(), "not black beyond the picture, row %d" % y)
        return [row[:width] for row in img[:height]]

    def check_pages(self, decode, marker, answers, name, whole_cells):
        data = h.noise(1920 * 2 + 100, seed=31)
        signed = name.lower().endswith("sam")
        r = self.picture_run(data, name, answers)
        start = time.time()
        out = r.wait_output(lambda o: o.count(marker) >= 1 and o.rstrip().endswith(b"\x1b\\"), "no picture")
        first_ms = (time.time() - start) * 1000
        frame = out[out.index(marker):]
        # The 1600 x 980 px above the message row: kitty's picture fills its
        # 4:3 box, sixel stops at the 1000 px xterm draws.
        size = (1000, 750) if whole_cells else (1306, 979)
        img = self.picture(decode(frame), size, whole_cells and (10, 20))
        self.assertIsNone(h.first_difference(h.back_to_screen(img), h.page_of(data, signed, 0).px), "page 1")
        sent = len(r.terminal_output())
        pressed = time.time()
        r.type(b" ")
        out = r.wait_output(lambda o: o.count(marker) >= 2 and o.rstrip().endswith(b"\x1b\\"), "no second picture")
        key_ms = (time.time() - pressed) * 1000
        second = out[sent:]
        img = self.picture(decode(second[second.index(marker):]), size, whole_cells and (10, 20))
        self.assertIsNone(h.first_difference(h.back_to_screen(img), h.page_of(data, signed, 1).px), "page 2")
        # A resized terminal gets a new picture of the new size: 39 rows of
        # 16 px for the picture, 624 * 4 / 3 wide.
        h.set_size(r.slave, 100, 40, 1000, 640)
        out = r.wait_output(lambda o: o.count(marker) >= 3 and o.rstrip().endswith(b"\x1b\\"),
                            "no picture after a resize")
        third = out[out.rindex(marker):]
        img = self.picture(decode(third), (832, 624), whole_cells and (10, 16))
        self.assertIsNone(h.first_difference(h.back_to_screen(img), h.page_of(data, signed, 1).px), "resized")
        r.type(b"\x1b")
        time.sleep(0.3)
        self.assertEqual(r.output(), h.MESSAGE)
        r.type(b"x")
        self.assertEnds(r)
        # The last bytes may still be on their way through the pseudo-terminal.
        r.wait_output(lambda o: o.endswith(b"\x1b[?25h\x1b[?1049l"), "alternate screen not left")
        print("%s: %d bytes a page of 1000 x 750, first page %.0f ms after start, key to page %.0f ms"
              % (name.split(".")[0], len(second), first_ms, key_ms))
        return r.terminal_output()

    def test_sixel_pictures_exact(self):
        self.check_pages(h.decode_sixel, b"\x1bP0;1;0q", h.SIXEL_TERMINAL, "sixel.sam", True)

    def test_a_sixel_terminal_of_a_huge_text_area_still_gets_its_picture(self):
        # 40000 px over 80 x 24 cells would be cells of 500 x 1666, taller
        # than any sixel picture: junk, so the usual 8 x 16 instead.
        data = h.noise(1920 + 100, seed=33)
        r = self.picture_run(data, "huge.raw", {b"\x1b[c": b"\x1b[4;40000;40000t\x1b[?62;4;22c"},
                             size=(80, 24, 0, 0))
        marker = b"\x1bP0;1;0q"
        out = r.wait_output(lambda o: marker in o and o.rstrip().endswith(b"\x1b\\"), "no picture")
        img = self.picture(h.decode_sixel(out[out.index(marker):]), (490, 367), (8, 16))
        # Smaller than the screen: reduced as the viewer reduces, no line lost.
        expected = h.reduce_page(h.page_of(data, False, 0), 490, 367)
        self.assertEqual([list(row) for row in img], [list(row) for row in expected])
        r.type(b"\x1b")
        time.sleep(0.3)
        r.type(b"x")
        self.assertEnds(r)

    def test_a_session_without_a_controlling_terminal_still_gets_its_picture(self):
        # setsid -w: standard input and output are the terminal, /dev/tty
        # opens nothing; the picture goes to the terminal they are.
        data = h.noise(1920 * 2 + 100, seed=34)
        path = self.files.make("setsid.raw", data)
        env = dict(NO_DISPLAY, TERM="xterm-256color")
        r = self.start(env=env, size=(160, 50, 1600, 1000), answers=h.SIXEL_TERMINAL, stdout_tty=True,
                       command=["setsid", "-w", h.TIRVEL, path])
        # The viewer is setsid's child, in a session of its own.
        self.addCleanup(subprocess.run, ["pkill", "-KILL", "-f", "-x", "%s %s" % (h.TIRVEL, path)])
        marker = b"\x1bP0;1;0q"
        out = r.wait_output(lambda o: marker in o and o.rstrip().endswith(b"\x1b\\"), "no picture")
        img = self.picture(h.decode_sixel(out[out.index(marker):]), (1000, 750), (10, 20))
        self.assertIsNone(h.first_difference(h.back_to_screen(img), h.page_of(data, False, 0).px), "page 1")
        r.type(b" ")
        r.wait_output(lambda o: o.count(marker) >= 2 and o.rstrip().endswith(b"\x1b\\"), "no second picture")
        r.type(b"\x1b")
        r.wait_output(lambda o: h.MESSAGE in o, "no message")
        r.type(b"x")
        self.assertEnds(r)
        r.wait_output(lambda o: o.endswith(b"\x1b[?25h\x1b[?1049l"), "alternate screen not left")

    def test_kitty_pictures_exact(self):
        out = self.check_pages(h.decode_kitty, b"\x1b_Ga=T", h.KITTY_TERMINAL, "kitty.raw", False)
        # Each page under the other id, the one before deleted only after it:
        # never a frame without a picture.
        shows = [m.start() for m in re.finditer(rb"\x1b_Ga=T,f=100,i=(\d)", out)]
        ids = [out[p + 15:p + 16] for p in shows]
        self.assertEqual(ids, [b"1", b"2", b"1", b"2"])  # two pages, a resize, the closing message
        for i, p in enumerate(shows[1:], 1):
            deleted = out.index(b"\x1b_Ga=d,d=I,i=" + ids[i - 1], shows[i - 1])
            self.assertGreater(deleted, p, "page %d: the old picture went before the new one was shown" % i)
        # On the way out both are deleted.
        self.assertIn(b"\x1b_Ga=d,d=I,i=1,q=2\x1b\\\x1b_Ga=d,d=I,i=2,q=2\x1b\\", out[shows[-1]:])

    def test_signals_leave_the_alternate_screen(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(sig).name):
                r = self.picture_run(h.noise(5000), "signal.raw", h.SIXEL_TERMINAL)
                r.wait_output(lambda o: o.rstrip().endswith(b"\x1b\\"), "no picture")
                self.assertTrue(r.wait_key_mode())
                os.kill(r.pid, sig)
                self.assertEnds(r, timeout=5.0, status=-sig)
                r.wait_output(lambda o: o.endswith(b"\x1b[?25h\x1b[?1049l"), "alternate screen not left")

    def test_silent_terminal_gets_symbols_quickly(self):
        data = quiet_pages()
        start = time.time()
        r = self.picture_run(data, "silent.raw", None, size=(100, 36, 0, 0))
        r.wait_output(lambda o: "\u2584".encode() in o or "\u2580".encode() in o, "no symbols")
        elapsed = time.time() - start
        print("symbols: first page %.0f ms after start with a terminal that never answers" % (elapsed * 1000))
        # The one wait for an answer that never comes, and not a second one:
        # the bound leaves room for a loaded machine.
        self.assertGreater(elapsed, 0.9 * h.ANSWER_WAIT)
        self.assertLess(elapsed, 1.9 * h.ANSWER_WAIT)
        sent = len(r.terminal_output())
        # Late answers to the queries are no keys: two keys are still needed.
        r.type(b"\x1b[?62;4c\x1b_Gi=31;OK\x1b\\")
        self.assertStillWaiting(r, 0.3)
        r.type(b"a")
        r.wait_output(lambda o: len(o) > sent + 1000, "no second page")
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
        window = h.window_of_process(x, xterm.pid)
        h.wait_picture(lambda: h.capture_window(x, window), h.page_of(data, True, 0).px, "the sixel page in xterm",
                       locate=h.picture_box)
        # No window manager gives xterm the focus: the pointer over it does.
        x.run("xdotool", "mousemove", "--window", window, "20", "20")
        x.run("xdotool", "key", "Escape")
        time.sleep(0.3)
        x.run("xdotool", "key", "q")
        xterm.wait(10)
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0")


if __name__ == "__main__":
    h.main()
