"""Never hangs, never loses the terminal: every signal that ends the process,
a stop from outside, an X server that never answers, a window destroyed from
outside, a terminal that can draw nothing, a huge pane, a tiny desktop."""

import fcntl
import os
import signal
import socket
import subprocess
import time
import unittest

import harness as h

FATAL = (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF,
         signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
         signal.SIGABRT, signal.SIGTRAP, signal.SIGSYS, signal.SIGPWR, signal.SIGSTKFLT, signal.SIGIO,
         signal.SIGRTMIN, signal.SIGRTMIN + 7, signal.SIGRTMAX)
LEAVE = b"\x1b[?25h\x1b[?1049l"


def picture_run(test, name="p.raw", size=(160, 50, 1600, 1000), data=None, env=None):
    env = env or dict(h.no_display_env(), TERM="xterm-256color")
    return test.start(test.files.make(name, data or h.noise(5000)), env=env, size=size,
                      answers=h.SIXEL_TERMINAL)


def picture_shown(out):
    return out.rstrip().endswith(b"\x1b\\") and b"\x1bP0;1;0q" in out


class SignalTest(h.TestCase):
    def test_every_signal_that_ends_the_process_gives_the_terminal_back(self):
        for sig in FATAL:
            with self.subTest(signal.Signals(sig).name if sig in signal.Signals._value2member_map_ else sig):
                r = picture_run(self)
                r.wait_output(picture_shown, "no picture")
                self.assertTrue(r.wait_key_mode())
                os.kill(r.pid, sig)
                self.assertEnds(r, timeout=5.0, status=-sig)
                r.wait_output(lambda o: o.endswith(LEAVE), "alternate screen not left")

    def test_signal_while_a_frame_is_stuck_in_a_terminal_that_stopped_reading(self):
        # Nobody reads the terminal: the frame cannot go out. The signal still
        # ends the run at once, and what the terminal reads next is the end of
        # the picture's sequence and the way back from the alternate screen.
        r = self.start(self.files.make("stuck.raw", h.noise(1920 * 50)), drain=False,
                       size=(200, 60, 2000, 1200), env=dict(h.no_display_env(), TERM="xterm"))
        time.sleep(0.2)
        os.write(r.master, b"\x1b[?62;4c")  # a sixel terminal, answering late but in time
        time.sleep(0.5)
        for _ in range(20):
            r.type(b" ")
        time.sleep(0.3)
        self.assertTrue(r.alive())
        os.kill(r.pid, signal.SIGTERM)
        self.assertEnds(r, timeout=5.0, status=-signal.SIGTERM)
        tail = b""
        os.set_blocking(r.master, False)
        try:
            while True:
                chunk = os.read(r.master, 65536)
                if not chunk:
                    break
                tail += chunk
        except OSError:
            pass
        self.assertTrue(tail.endswith(LEAVE), tail[-200:])

    def test_stopped_from_outside_and_continued_redraws(self):
        r = picture_run(self)
        r.wait_output(picture_shown, "no picture")
        self.assertTrue(r.wait_key_mode())
        shown = len(r.terminal_output())
        os.kill(r.pid, signal.SIGSTOP)
        time.sleep(0.2)
        # What a shell does while its job is stopped: its own mode back.
        h.termios.tcsetattr(r.slave, h.termios.TCSANOW, r.start_state)
        os.kill(r.pid, signal.SIGCONT)
        r.wait_output(lambda o: len(o) > shown and picture_shown(o[shown:]), "no redraw after SIGCONT")
        self.assertTrue(r.wait_key_mode(1.0), "key mode not taken again")
        r.type(b"\x1b")
        time.sleep(0.2)  # past the Escape timeout: not Alt+x
        r.type(b"x")
        self.assertEnds(r)


    def test_ctrl_z_of_a_session_leader_is_a_key(self):
        # As under ssh -t, xterm -e or a tmux pane's command: no shell to stop
        # to, so the kernel would drop the stop. The picture and key mode stay,
        # and Ctrl+Z turns a page like any key.
        r = picture_run(self, data=h.noise(1920 * 4))
        r.wait_output(picture_shown, "no picture")
        self.assertTrue(r.wait_key_mode())
        shown = r.terminal_output().count(b"\x1bP0;1;0q")
        r.type(b"\x1a")
        r.wait_output(lambda o: o.count(b"\x1bP0;1;0q") > shown, "Ctrl+Z did not turn the page")
        r.type(b"q")
        r.wait_output(lambda o: o.count(b"\x1bP0;1;0q") > shown + 1, "the next key did not turn the page")
        time.sleep(0.3)
        self.assertTrue(r.alive())
        self.assertTrue(r.in_key_mode(), "key mode given back")
        out = r.terminal_output()
        self.assertNotIn(LEAVE, out, "the alternate screen was left")
        self.assertNotIn(b"^Z", out)
        self.assertNotIn(b"q", out[out.rindex(b"\x1b\\"):], "a key was echoed")
        os.kill(r.pid, signal.SIGTERM)
        self.assertEnds(r, timeout=5.0, status=-signal.SIGTERM)

    def test_signals_ignored_at_start_stay_ignored(self):
        # SIGHUP as nohup leaves it (nohup itself would also take standard
        # input away from the terminal); SIGINT and SIGQUIT as a shell without
        # job control leaves them for a job in the background; SIGTERM by trap.
        name = self.files.make("ignored.raw", h.noise(5000))
        for ignored in ((signal.SIGHUP,), (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)):
            names = " ".join(signal.Signals(sig).name[3:] for sig in ignored)
            command = ["sh", "-c", "trap '' %s; exec \"$0\" \"$1\"" % names, h.TIRVEL, name]
            with self.subTest(names):
                r = self.start(command=command, env=dict(h.no_display_env(), TERM="xterm-256color"),
                               size=(160, 50, 1600, 1000), answers=h.SIXEL_TERMINAL)
                r.wait_output(picture_shown, "no picture")
                self.assertTrue(r.wait_key_mode())
                for sig in ignored:
                    os.kill(r.pid, sig)
                time.sleep(0.5)
                self.assertTrue(r.alive(), "ended by an ignored signal: %r" % r.errors())
                r.type(b"\x1b")
                time.sleep(0.2)
                r.type(b"x")
                self.assertEnds(r)

    def test_keys_from_a_pipe_picture_on_the_terminal(self):
        # Keys from a pipe, the picture on the controlling terminal: that
        # terminal is in key mode too, so what is typed on it, and an answer
        # that comes after the query's time, is neither echoed nor left for
        # the shell.
        name = self.files.make("piped.raw", h.noise(1920 * 4))
        fifo = os.path.join(self.files.dir, "keys")
        os.mkfifo(fifo)
        keys = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, keys)
        r = self.start(command=["sh", "-c", "exec \"$0\" \"$1\" < \"$2\"", h.TIRVEL, name, fifo],
                       env=dict(h.no_display_env(), TERM="xterm-256color"), size=(160, 50, 1600, 1000),
                       answers={})
        r.wait_output(lambda o: b"\x1b[?1049h" in o and b"\xe2\x96\x80" in o, "no picture")
        self.assertTrue(r.wait_key_mode(), "the picture's terminal not in key mode")
        r.type(b"typed on the picture \x1b[?62;22c")
        time.sleep(0.5)
        out = r.terminal_output()
        self.assertNotIn(b"typed", out)
        self.assertNotIn(b"62;22c", out)
        os.write(keys, b" ")
        r.wait_output(lambda o: o.count(b"\x1b[2J") >= 2 or o.count(b"\x1b[H") >= 2, "no second page")
        os.write(keys, b"\x1b")
        time.sleep(0.2)
        os.write(keys, b"x")
        self.assertEnds(r)
        waiting = h.struct.unpack("i", fcntl.ioctl(r.slave, h.termios.FIONREAD, b"\0\0\0\0"))[0]
        self.assertEqual(waiting, 0, "bytes left on the terminal's input for the shell")


class StalledDisplayTest(h.TestCase):
    def test_x_server_that_never_answers_counts_as_no_display(self):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        number = next(n for n in range(190, 400) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        path = "/tmp/.X11-unix/X%d" % number
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        self.addCleanup(os.remove, path)
        self.addCleanup(listener.close)
        listener.listen(8)  # accepted by the kernel, never answered
        env = dict(h.no_display_env(), DISPLAY=":%d" % number, TERM="xterm-256color")
        start = time.time()
        r = self.start(self.files.make("stalled.raw", h.noise(5000)), env=env, size=(160, 50, 1600, 1000),
                       answers=h.SIXEL_TERMINAL)
        r.wait_output(picture_shown, "no picture in the terminal", 20.0)
        waited = time.time() - start
        # Two seconds for the X server, then the terminal: not a hang.
        self.assertLess(waited, 8.0)
        os.kill(r.pid, signal.SIGTERM)
        self.assertEnds(r, timeout=5.0, status=-signal.SIGTERM)
        print("stalled X server: picture in the terminal %.1f s after start" % waited)


class QuietTerminalTest(h.TestCase):
    def test_no_library_text_on_the_terminal(self):
        cases = [("no display at all", h.no_display_env())]
        display = self.x_server_with_a_cookie()
        refused = dict(h.no_display_env(), DISPLAY=display, XAUTHORITY=os.path.join(self.files.dir, "no-cookie"))
        cases.append(("an X server that refuses us", refused))
        for what, env in cases:
            with self.subTest(what):
                env = dict(env, TERM="xterm")
                env.pop("XDG_RUNTIME_DIR", None)
                r = self.start(self.files.make("quiet.raw", h.noise(100)), env=env, stderr_tty=True,
                               size=(80, 25))
                self.assertTrue(r.wait_key_mode())
                time.sleep(0.3)
                r.type(b"x")
                self.assertEnds(r)
                shown = r.terminal_output()
                for text in (b"XDG_RUNTIME_DIR", b"Authorization", b"error"):
                    self.assertNotIn(text, shown)

    def x_server_with_a_cookie(self):
        """An X server that lets in only clients with its cookie; its display."""
        number = next(n for n in range(400, 600) if not os.path.exists("/tmp/.X11-unix/X%d" % n)
                      and not os.path.exists("/tmp/.X%d-lock" % n))
        cookies = os.path.join(self.files.dir, "cookies")
        subprocess.run(["xauth", "-f", cookies, "add", ":%d" % number, ".", os.urandom(16).hex()], check=True,
                       capture_output=True)
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-auth", cookies, "-nolisten", "tcp", "-noreset"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.terminate(), server.wait(5)))
        h.wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number), "Xvfb with a cookie", 20)
        return ":%d" % number

    def test_dumb_terminal_gets_no_picture_and_keys_still_work(self):
        for term in ("dumb", None):
            with self.subTest(term):
                env = h.no_display_env()
                env.pop("TERM")
                if term:
                    env["TERM"] = term
                r = self.start(self.files.make("dumb.raw", h.noise(1920 + 5)), env=env, size=(80, 25))
                self.assertTrue(r.wait_key_mode())
                r.type(b"a")
                time.sleep(0.2)
                r.type(b"a")
                self.assertEnds(r)
                self.assertEqual(r.terminal_output(), b"")


class HugePaneTest(h.TestCase):
    def test_memory_stays_small_in_a_huge_pane(self):
        r = self.start(self.files.make("huge.raw", h.noise(1920 * 2)), size=(3000, 1000),
                       env=dict(h.no_display_env(), TERM="xterm-256color", COLORTERM="truecolor"))
        self.assertTrue(r.wait_key_mode())
        r.wait_output(lambda o: len(o) > 100000, "no picture", 10.0)
        time.sleep(0.5)
        r.type(b"a")
        time.sleep(1.0)
        with open("/proc/%d/status" % r.pid) as f:
            peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM"))
        print("huge pane: peak RSS %d KiB in a 3000 x 1000 pane" % peak)
        self.assertLess(peak, 50 * 1024)
        r.type(b"a")
        r.type(b"a")
        self.assertEnds(r)


class TinyDesktopTest(h.TestCase):
    def test_window_fits_a_desktop_smaller_than_640_by_480(self):
        x = h.XServer(size="320x200")
        self.addCleanup(x.close)
        data = h.noise(1920 * 2, seed=12)
        r = self.start(self.files.make("tiny.raw", data), env=x.env)
        r.find_window(x)
        time.sleep(0.5)
        geometry = x.run("xdotool", "getwindowgeometry", r.window).stdout.decode()
        width, height = (int(v) for v in geometry.split("Geometry:")[1].split()[0].split("x"))
        position = [int(v) for v in geometry.split("Position:")[1].split()[0].split(",")]
        self.assertLessEqual(width, 320)
        self.assertLessEqual(height, 200)
        self.assertGreaterEqual(min(position), 0)
        w, hh, rgb = r.capture(x)
        self.assertEqual((w, hh), (width, height))
        lines_unbroken(self, w, hh, rgb)
        x.key("Escape")
        x.key("Escape")
        self.assertEnds(r)


def lines_unbroken(test, width, height, rgb):
    """Every column of the box shows the red centre lines of all three strips
    and at least one green pixel per strip: nothing dropped by the reduction."""
    bx, by, bw, bh = h.box_of(width, height)
    red = (0xAA, 0, 0)
    green = (0, 0xAA, 0)
    for x in range(bx, bx + bw):
        column = [tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]) for y in range(by, by + bh)]
        for strip in range(3):
            top = (224 * strip) * bh // 700
            bottom = (224 * strip + 182) * bh // 700 + 1
            part = column[top:bottom]
            test.assertTrue(red in part or green in part, "column %d strip %d: no centre line" % (x, strip))
            test.assertIn(green, part, "column %d strip %d: no waveform" % (x, strip))


if __name__ == "__main__":
    h.main()
