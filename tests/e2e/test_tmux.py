"""The exact picture inside tmux: kitty graphics and sixel through tmux's
passthrough, in a real kitty and a real xterm under Xvfb; half blocks when
the passthrough is off."""

import itertools
import os
import pty
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import harness as h


def tmux_folder(test, passthrough=True, focus_events=False):
    """A folder of the test's own with a tmux.conf in it: (folder, conf)."""
    folder = tempfile.mkdtemp(prefix="tirvel-tmux-")
    test.addCleanup(shutil.rmtree, folder, True)
    conf = os.path.join(folder, "tmux.conf")
    with open(conf, "w") as f:
        # No wait after Escape: tmux would join it with the next key.
        f.write("set -g allow-passthrough %s\nset -g status off\nset -sg escape-time 0\n"
                % ("on" if passthrough else "off"))
        if focus_events:
            f.write("set -g focus-events on\n")
    return folder, conf


class Tmux:
    """A tmux server of its own inside a terminal emulator under Xvfb."""

    def __init__(self, test, x, terminal, passthrough, data, name, split=False, focus_events=False, reattach=False):
        self.test, self.x = test, x
        self.folder, conf = tmux_folder(test, passthrough, focus_events)
        self.socket = os.path.join(self.folder, "socket")
        path = test.files.make(name, data)
        self.status = os.path.join(self.folder, "status")
        viewer = "%s %s; echo $? > %s; sleep 30" % (shlex.quote(h.TIRVEL), shlex.quote(path),
                                                   shlex.quote(self.status))
        tmux = ["tmux", "-S", self.socket, "-f", conf, "new-session"]
        if split:
            tmux += ["sh -c 'sleep 60'", ";", "split-window", "-h", viewer]
        else:
            tmux += [viewer]
        env = dict(h.no_display_env(x.env), DISPLAY=x.display)
        env.pop("TMUX", None)
        inner = "env -u DISPLAY -u WAYLAND_DISPLAY " + " ".join(shlex.quote(a) for a in tmux)
        if reattach:  # a detached client attaches again at once, as a user does
            inner += "; env -u DISPLAY -u WAYLAND_DISPLAY tmux -S %s attach" % shlex.quote(self.socket)
        self.proc = subprocess.Popen(terminal + ["sh", "-c", inner], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        test.addCleanup(self.close)
        self.window = h.window_of_process(x, self.proc.pid)
        test.assertIsNotNone(self.window, "no terminal window")

    def capture(self):
        return h.capture_window(self.x, self.window)

    def wait_page(self, expected, what="the page", timeout=30.0):
        """The picture's box and the capture's width once it shows expected."""
        box, shot = h.wait_picture(self.capture, expected, what, timeout)
        return box, shot[0]

    def keys(self, *keys):
        self.x.run("xdotool", "windowfocus", self.window, check=False)
        for k in keys:
            self.x.run("xdotool", "key", k)
            time.sleep(0.3)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True, timeout=10)

    def status_after_exit(self, timeout=20):
        return h.status_from_file(self.status, timeout)

    def close(self):
        self.tmux("kill-server")
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# Cells of 8 x 16, which the viewer takes when the terminal does not say
# (this xterm does not answer the cell size query through tmux).
XTERM_SIXEL = ["xterm", "-ti", "vt340", "-geometry", "130x52", "-fn", "8x16", "-bg", "black", "-fg", "white",
               "+sb", "-e"]


class OuterPty:
    """A pseudo-terminal of our own as the terminal outside tmux: tmux runs
    in it, and what tmux writes is kept; `answer(shown)` (a subclass's) is
    called with the lock held after each read."""

    def __init__(self, test, command, columns, rows, cell, term):
        self.folder, conf = tmux_folder(test)
        self.socket = os.path.join(self.folder, "socket")
        self.master, slave = pty.openpty()
        self.slave_name = os.ttyname(slave)
        h.set_size(slave, columns, rows, columns * cell[0], rows * cell[1])
        env = dict(h.no_display_env(), TERM=term)
        env.pop("TMUX", None)
        self.proc = subprocess.Popen(["tmux", "-S", self.socket, "-f", conf, "new-session", command], env=env,
                                     stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        test.addCleanup(self.close)
        self.lock = threading.Lock()
        self.shown = bytearray()
        self.reading = threading.Event()
        self.reading.set()
        self.held = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        # As h.read_terminal, but it can be held, as a terminal too busy to
        # read: tmux's writes then wait.
        while True:
            if not self.reading.is_set():
                self.held.set()
                self.reading.wait()
                self.held.clear()
            if not select.select([self.master], [], [], 0.05)[0]:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self._shown(data)

    def _shown(self, data):
        with self.lock:
            self.shown += data
            self.answer(self.shown)

    def output(self):
        with self.lock:
            return bytes(self.shown)

    def pane(self):
        """The pane as tmux holds it: rows of (char, fg, bg)."""
        # -N: the trailing spaces too, which coloured spaces are.
        return h.parse_cells(subprocess.run(["tmux", "-S", self.socket, "capture-pane", "-p", "-e", "-N"],
                                            capture_output=True, text=True, timeout=10).stdout)

    def close(self):
        if self.master < 0:
            return
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=10)
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        # The reader ends when the last of the pty's other side closes; not
        # before: the descriptor's number, once closed, may be the next
        # terminal's, whose output it would take.
        self.reader.join(10)
        os.close(self.master)
        self.master = -1


class ScriptedOuterTerminal(OuterPty):
    """The terminal outside tmux answering what reaches it through the
    passthrough as kitty answers, but late, and only the first question."""

    def __init__(self, test, command, delay, term="xterm-256color"):
        self.delay = delay
        self.asked = None
        super().__init__(test, command, 160, 50, (10, 20), term)

    def answer(self, shown):
        if self.asked is None and b"a=q" in shown:
            self.asked = time.monotonic()
            threading.Thread(target=self._answer, daemon=True).start()

    def _answer(self):
        time.sleep(self.delay)
        os.write(self.master, b"\x1b_Gi=31;OK\x1b\\")
        time.sleep(0.05)
        os.write(self.master, b"\x1b[6;20;10t\x1b[?62;c")


class SuitesInsideMultiplexersTest(h.TestCase):
    """A person runs the tests in a tmux pane or a screen window, over SSH
    or not: the suites whose verdict the caller's terminal could change give
    the same verdict there."""

    SUITES = ("test_terminal.py", "test_picture.py")

    def run_inside(self, start, folder):
        # start(command) runs command in the multiplexer and returns at once.
        for suite in self.SUITES:
            with self.subTest(suite):
                status = os.path.join(folder, suite + ".status")
                log = os.path.join(folder, suite + ".log")
                command = "TIRVEL=%s /usr/bin/python3 %s > %s 2>&1; echo $? > %s" % (
                    shlex.quote(h.TIRVEL), shlex.quote(os.path.join(h.HERE, suite)), shlex.quote(log),
                    shlex.quote(status))
                start(command)
                verdict = h.status_from_file(status, timeout=600.0)
                with open(log, errors="replace") as f:
                    self.assertEqual(verdict, "0", f.read()[-3000:])

    def test_suites_in_a_tmux_pane(self):
        folder, conf = tmux_folder(self)
        with open(conf, "a") as f:
            f.write("set -g default-terminal tmux-256color\n")
        servers = itertools.count()

        def start(command):
            # A server of its own for each suite: the last one goes away when
            # its session ends, and a new session on a socket whose server is
            # still exiting fails ("server exited unexpectedly").
            socket = os.path.join(folder, "socket-%d" % next(servers))
            self.addCleanup(subprocess.run, ["tmux", "-S", socket, "kill-server"], capture_output=True, timeout=10)
            # tmux sets TMUX, TMUX_PANE and its own TERM in the pane.
            subprocess.run(["tmux", "-S", socket, "-f", conf, "new-session", "-d", "-x", "120", "-y", "40",
                            'test -n "$TMUX" && ' + command], check=True, timeout=10,
                           env=dict(os.environ, HOME=folder))
        self.run_inside(start, folder)

    def test_suites_in_a_screen_window(self):
        folder = tempfile.mkdtemp(prefix="tirvel-screen-")
        self.addCleanup(shutil.rmtree, folder, True)
        name = "tirvel-suites-%d" % os.getpid()

        def start(command):
            # screen sets STY and TERM=screen in the window.
            subprocess.run(["screen", "-d", "-m", "-S", name, "sh", "-c", 'test -n "$STY" && ' + command],
                           check=True, timeout=10, env=dict(os.environ, HOME=folder, SCREENDIR=folder))
        self.addCleanup(subprocess.run, ["screen", "-S", name, "-X", "quit"], capture_output=True, timeout=10,
                        env=dict(os.environ, SCREENDIR=folder))
        self.run_inside(start, folder)


class LateOuterAnswerTest(h.TestCase):
    def test_kitty_answering_600_ms_late_through_tmux_still_gets_graphics(self):
        """A freshly started kitty on a busy machine answers hundreds of
        milliseconds after the query: inside tmux it is awaited as long as
        outside, and the page goes out as a kitty picture, exact."""
        data = h.noise(1920 + 10, seed=74)
        path = self.files.make("late.raw", data)
        outer = ScriptedOuterTerminal(self, "%s %s; sleep 30" % (shlex.quote(h.TIRVEL), shlex.quote(path)), 0.6)
        def whole_picture(out):
            start = out.find(b"\x1b_Ga=T,f=100")
            last = out.find(b"m=0;", start) if start >= 0 else -1
            return last >= 0 and out.find(b"\x1b\\", last) >= 0

        shown = h.wait_until(outer.output, "no kitty picture reached the terminal outside", 20, poll=0.05,
                             accept=whole_picture)
        img = h.decode_kitty(shown[shown.index(b"\x1b_Ga=T,f=100"):])
        # kitty's picture fills the 4:3 box of the pane above its message row.
        self.assertEqual((len(img[0]), len(img)), (1306, 979))
        self.assertIsNone(h.first_difference(h.back_to_screen(img), h.page_of(data, False, 0).px))


class ZoomingOuterTerminal(OuterPty):
    """A kitty outside tmux whose cells can grow (a font zoomed: fewer cells
    in the same window). It answers every size question that reaches it
    with the cells it has then."""

    def __init__(self, test, command, columns, rows, cell):
        self.cell = cell
        self.scanned = 0
        super().__init__(test, command, columns, rows, cell, "xterm-kitty")

    def answer(self, shown):
        while True:
            # tmux hands on the viewer's questions unwrapped.
            found = shown.find(b"\x1b[16t", self.scanned)
            if found < 0:
                return
            kitty = b"a=q" in shown[self.scanned:found]
            self.scanned = found + 1
            reply = b"\x1b_Gi=31;OK\x1b\\" if kitty else b""
            reply += b"\x1b[6;%d;%dt\x1b[?62;c" % (self.cell[1], self.cell[0])
            os.write(self.master, reply)

    def zoom_while_behind(self, columns, rows, cell):
        """The cells grow to cell (width, height), the window the same, while
        the terminal has not read what tmux wrote before: tmux's redraw for
        the new size waits, and what passes through meanwhile is thrown
        away. Returns where the output after the zoom begins."""
        self.reading.clear()
        self.held.wait(10)
        # What tmux writes from now on waits in tmux: the pty's buffer is
        # full (of NULs, which a terminal ignores).
        slave = os.open(self.slave_name, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        try:
            while True:
                os.write(slave, bytes(4096))
        except BlockingIOError:
            pass
        finally:
            os.close(slave)
        # A redraw, which tmux cannot write out; the second command comes
        # back only once the server has been round its loop.
        self.tmux("refresh-client")
        self.tmux("display-message", "-p", "")
        with self.lock:
            self.cell = cell
            mark = len(self.shown)
        h.set_size(self.master, columns, rows, columns * cell[0], rows * cell[1])
        # The pty is not the controlling terminal of tmux's client (a session
        # of its own, the pty inherited): the signal a resize sends comes
        # from here.
        os.kill(self.proc.pid, signal.SIGWINCH)
        # Time for the viewer to ask while tmux still cannot write. Should
        # it ask later (a very busy machine), the question goes through and
        # the test shows less, but still passes or fails on the picture.
        time.sleep(1.5)
        self.reading.set()
        return mark

    def tmux(self, *args):
        subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True, timeout=10)

    def picture_after(self, mark, what):
        """The first whole kitty picture sent after mark, decoded."""
        def whole(out):
            start = out.find(b"\x1b_Ga=T,f=100", mark)
            last = out.find(b"m=0;", start) if start >= 0 else -1
            return last >= 0 and out.find(b"\x1b\\", last) >= 0
        shown = h.wait_until(self.output, what, 30, poll=0.05, accept=whole)
        return h.decode_kitty(shown[shown.index(b"\x1b_Ga=T,f=100", mark):])


class LostQuestionTest(h.TestCase):
    def test_sizes_lost_in_tmux_after_a_zoom_are_asked_again(self):
        """After the cells grow, the viewer asks the sizes again through
        tmux, which throws the question away: its redraw waits for a terminal
        that has not read what went before. The question is put once more,
        and the picture is the one a viewer started at the new cells draws,
        not one sized by the old cells."""
        data = h.noise(1920 + 10, seed=77)
        path = self.files.make("zoom.raw", data)
        command = "%s %s; sleep 30" % (shlex.quote(h.TIRVEL), shlex.quote(path))
        fresh = ZoomingOuterTerminal(self, command, 133, 41, (12, 24))
        wanted = fresh.picture_after(0, "no picture from the viewer started at the larger cells")
        fresh.close()

        outer = ZoomingOuterTerminal(self, command, 160, 50, (10, 20))
        before = outer.picture_after(0, "no first picture")
        mark = outer.zoom_while_behind(133, 41, (12, 24))
        after = outer.picture_after(mark, "no picture after the cells grew")
        self.assertNotEqual((len(before[0]), len(before)), (len(wanted[0]), len(wanted)))
        self.assertEqual((len(after[0]), len(after)), (len(wanted[0]), len(wanted)), "sized by the old cells")
        self.assertIsNone(h.first_difference(h.back_to_screen(after), h.page_of(data, False, 0).px))


def coloured_space_rows(rows):
    """The hue of each pane row that is mostly cells of one line colour, and
    the glyphs seen in the rows at all (coloured spaces have none)."""
    hues, glyphs = [], set()
    for row in rows:
        glyphs.update(ch for ch, _, _ in row if ch != " ")
        for colour in ("green", "red", "grey"):
            if sum(ch == " " and h.hue(bg) == colour for ch, _, bg in row) > len(row) // 2:
                hues.append(colour)
    return hues, glyphs


class EtermOutsideTmuxTest(h.TestCase):
    def test_eterm_is_named_by_tmux_and_not_asked(self):
        """Inside tmux TERM names tmux; tmux names its client's terminal,
        Eterm, which has no UTF-8 glyphs and answers no device attributes:
        the page comes as coloured spaces, and nothing is asked through the
        passthrough (which would only wait for an answer that never comes)."""
        path = self.files.make("eterm.raw", h.STRAIGHT_LINES)
        viewer = "COLORTERM=truecolor %s %s; sleep 30" % (shlex.quote(h.TIRVEL), shlex.quote(path))
        outer = ScriptedOuterTerminal(self, viewer, 0.0, term="Eterm")
        hues, glyphs = h.wait_until(lambda: coloured_space_rows(outer.pane()), "no coloured spaces in the pane",
                                    20, poll=0.1, accept=lambda seen: seen[0] == ["green", "red", "grey"] * 3)
        self.assertEqual(glyphs, set(), "glyphs in the picture")
        for question in (b"a=q", b"\x1b[16t", b"\x1b[?2;1;0S"):
            self.assertNotIn(question, outer.output(), "asked through the passthrough")


class EtermInTmuxTest(h.WindowTestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.XServer(size="1280x1024")

    def test_eterm_outside_tmux_gets_coloured_spaces(self):
        for passthrough in (True, False):
            with self.subTest(passthrough=passthrough):
                folder, conf = tmux_folder(self, passthrough)
                socket = os.path.join(folder, "socket")
                status = os.path.join(folder, "status")
                path = self.files.make("eterm.raw", h.STRAIGHT_LINES)
                viewer = "%s %s; echo $? > %s; sleep 30" % (shlex.quote(h.TIRVEL), shlex.quote(path),
                                                           shlex.quote(status))
                inner = "env -u DISPLAY -u WAYLAND_DISPLAY tmux -S %s -f %s new-session %s" % (
                    shlex.quote(socket), shlex.quote(conf), shlex.quote(viewer))
                env = dict(self.x.env)
                env.pop("TMUX", None)
                eterm = h.EtermWindow(self, self.x, inner, env=env)
                self.addCleanup(subprocess.run, ["tmux", "-S", socket, "kill-server"], capture_output=True,
                                timeout=10)
                eterm.wait_coloured_spaces("the lines as bands of cells through tmux")
                eterm.keys("Escape", "q")
                self.assertEqual(h.status_from_file(status), "0")
                subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True, timeout=10)
                eterm.close()


class FootInTmuxTest(h.TestCase):
    def test_foot_inside_tmux_at_80_by_24(self):
        """foot on weston, tmux inside it: the sixel is sized by foot's own
        cells (its answer through the passthrough), not by the pane's pixels,
        which are tmux's guess and made foot drop a picture too large."""
        x = h.XServer(size="1600x1300")
        self.addCleanup(x.close)
        w = h.Weston(self, x)
        data = h.noise(1920 * 2, seed=75)
        path = self.files.make("foot.raw", data)
        folder, conf = tmux_folder(self)
        status = os.path.join(folder, "status")
        viewer = "env -u WAYLAND_DISPLAY -u DISPLAY %s %s; echo $? > %s; sleep 30" % (
            shlex.quote(h.TIRVEL), shlex.quote(path), shlex.quote(status))
        tmux = "tmux -S %s -f %s new-session %s" % (shlex.quote(os.path.join(folder, "socket")), shlex.quote(conf),
                                                     shlex.quote(viewer))
        env = dict(w.env, TERM="foot")
        env.pop("TMUX", None)
        foot = subprocess.Popen(["foot", "--config=/dev/null", "-W", "80x24", "sh", "-c", tmux], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: foot.poll() is None and foot.kill())
        self.addCleanup(subprocess.run, ["tmux", "-S", os.path.join(folder, "socket"), "kill-server"],
                        capture_output=True)
        box, _ = w.wait_picture(self.files.dir, h.page_of(data, False, 0).px, "the sixel page in foot, in tmux",
                                reduced=True)
        print("foot in tmux: page %d x %d at 80 x 24, every pixel matched" % (box[2], box[3]))


class TmuxPassthroughTest(h.WindowTestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.XServer(size="1600x1300")

    def pages_through(self, terminal, name):
        data = h.noise(1920 * 2 + 10, seed=71)
        signed = name.lower().endswith("sam")
        t = Tmux(self, self.x, terminal, True, data, name)
        box, _ = t.wait_page(h.page_of(data, signed, 0).px, "first page")
        t.keys("space")
        t.wait_page(h.page_of(data, signed, 1).px, "second page")
        t.keys("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")
        return t, box

    def test_kitty_graphics_through_tmux(self):
        t, box = self.pages_through(h.kitty_command(self), "kitty.sam")
        # Deleted on the way out: the pane shows no picture any more.
        time.sleep(0.5)
        width, height, rgb = t.capture()
        self.assertIsNone(h.find_picture(width, height, rgb), "the picture was left behind")
        print("kitty in tmux: page %d x %d, every pixel matched; deleted at the end" % (box[2], box[3]))

    def test_sixel_through_tmux_in_xterm(self):
        _, box = self.pages_through(XTERM_SIXEL, "xterm.raw")
        print("xterm sixel in tmux: page %d x %d, every pixel matched" % (box[2], box[3]))

    def test_picture_back_after_detach_and_attach(self):
        data = h.noise(1920 * 2, seed=75)
        t = Tmux(self, self.x, XTERM_SIXEL, True, data, "attach.raw", focus_events=True, reattach=True)
        expected = h.page_of(data, False, 0).px
        t.wait_page(expected, "first page")
        self.assertEqual(t.tmux("detach-client").returncode, 0)
        h.wait_until(lambda: t.tmux("list-clients").stdout.strip() != b"", "no client attached again", 20.0)
        t.wait_page(expected, "the picture after attaching again", timeout=10.0)
        t.keys("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")

    def test_picture_back_after_a_window_switch(self):
        # tmux redraws its own cells when its window is shown again; the
        # picture it passed through it knows nothing of, and tells the pane
        # its focus instead (focus-events on).
        data = h.noise(1920 * 2, seed=74)
        t = Tmux(self, self.x, XTERM_SIXEL, True, data, "switch.raw", focus_events=True)
        expected = h.page_of(data, False, 0).px
        t.wait_page(expected, "first page")
        self.assertEqual(t.tmux("new-window", "sleep 60").returncode, 0)
        h.wait_until(lambda: h.find_picture(*t.capture()), "the other window still shows the picture", 20.0,
                     accept=h.is_none)
        self.assertEqual(t.tmux("select-window", "-t", ":0").returncode, 0)
        t.wait_page(expected, "the picture after the switch back", timeout=10.0)
        t.keys("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")

    def test_sixel_through_tmux_grows_with_the_window(self):
        """The largest sixel picture, which xterm answers as its window cuts
        it, is asked again through the passthrough when the window grows."""
        data = h.noise(1920 + 10, seed=76)
        xterm = ["xterm", "-ti", "vt340", "-geometry", "80x24", "-fn", "8x16", "-bg", "black", "-fg", "white",
                 "+sb", "-e"]
        t = Tmux(self, self.x, xterm, True, data, "grow.raw")
        expected = h.page_of(data, False, 0).px
        small, _ = h.wait_picture(t.capture, expected, "the first page", reduced=True)
        grown = h.wait_grown_picture(self.x, t.window, t.capture, expected, small, (1200, 900),
                                     "the picture as large as the enlarged window allows")
        t.keys("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")
        print("xterm sixel in tmux: %d x %d at 80 x 24, %d x %d after the window grew to 1200 x 900"
              % (small[2], small[3], grown[2], grown[3]))

    def test_picture_stays_in_its_pane(self):
        data = h.noise(1920 * 2, seed=72)
        # Wide enough that the right-hand pane holds the whole 640 columns.
        t = Tmux(self, self.x, h.kitty_command(self, 1500), True, data, "split.raw", split=True)
        box, width = t.wait_page(h.page_of(data, False, 0).px)
        self.assertGreaterEqual(box[0], width // 2 - 10, "the picture is not in the right-hand pane")
        self.assertLessEqual(box[0] + box[2], width)

    def test_passthrough_off_gives_half_blocks_and_no_stray_text(self):
        data = h.noise(1920 * 2, seed=73)
        t = Tmux(self, self.x, h.kitty_command(self), False, data, "off.raw")
        text = h.wait_until(lambda: t.tmux("capture-pane", "-p").stdout.decode("utf-8", "replace"),
                            "no half blocks", 30, poll=0.2, accept=lambda text: "\u2580" in text)
        for stray in ("tmux;", "Gi=31", "[16t", "AAAA"):
            self.assertNotIn(stray, text)
        t.keys("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")


if __name__ == "__main__":
    h.main()
