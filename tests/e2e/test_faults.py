"""Faults: signals, Ctrl+Z, the X server going away, the window closed from
outside. The process must go promptly and give the terminal back."""

import os
import pty
import signal
import subprocess
import threading
import time
import unittest

import harness as h

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class SignalTest(h.WindowTestCase):
    def assertGoneWithin(self, run, sig, seconds=5.0):
        """Gone, killed by the signal itself (so that a shell sees it), with
        the terminal as it was."""
        start = time.time()
        try:
            code = run.wait(seconds)
        except subprocess.TimeoutExpired:
            self.fail("still running %.1f s after the signal" % seconds)
        self.assertEqual(code, -sig, run.errors())
        self.assertTrue(run.tty_as_at_start(), "terminal not restored")
        return time.time() - start

    def test_signal_while_waiting_in_the_window(self):
        for sig in SIGNALS:
            with self.subTest(signal.Signals(sig).name):
                r = self.start(self.files.make("w.raw", h.noise(5000)), env=self.x.env)
                r.find_window(self.x)
                self.assertStillWaiting(r, 0.2)
                os.kill(r.pid, sig)
                # At once: the wait in the window has no timer to wake it, the
                # signal's handler ends it (without the handler nothing
                # would: no event comes).
                self.assertLess(self.assertGoneWithin(r, sig), 2.0)
                left = self.x.run("xdotool", "search", "--pid", str(r.pid), check=False)
                self.assertEqual(left.stdout.strip(), b"", "a window was left behind")

    def test_signal_while_waiting_in_the_terminal(self):
        for sig in SIGNALS:
            with self.subTest(signal.Signals(sig).name):
                r = self.start(self.files.make("t.raw", h.noise(5000)))
                self.assertTrue(r.wait_key_mode())
                os.kill(r.pid, sig)
                self.assertGoneWithin(r, sig)

    def test_ctrl_c_typed_in_the_terminal(self):
        r = self.start(self.files.make("t.raw", h.noise(5000)))
        self.assertTrue(r.wait_key_mode())
        r.type(b"\x03")
        self.assertGoneWithin(r, signal.SIGINT)

    def test_signal_while_paging_endless_input(self):
        for source in ("/dev/urandom", "/dev/zero"):
            for sig in SIGNALS:
                with self.subTest(source=source, signal=signal.Signals(sig).name):
                    # Nobody reads the terminal here, as when output is stopped
                    # with Ctrl+S: a blocked write must not outlast the signal.
                    r = self.start(source, drain=False)
                    stop = threading.Event()

                    def keep_typing():
                        while not stop.is_set():
                            try:
                                os.write(r.master, b"a" * 64)
                            except OSError:
                                return

                    typist = threading.Thread(target=keep_typing, daemon=True)
                    typist.start()
                    time.sleep(0.3)
                    self.assertTrue(r.alive())
                    os.kill(r.pid, sig)
                    try:
                        self.assertGoneWithin(r, sig)
                    finally:
                        stop.set()
                        typist.join(2)

    def test_ctrl_z_gives_the_terminal_back_and_fg_goes_on(self):
        path = self.files.make("z.raw", h.noise(1920 + 1))
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        start_state = h.tty_state(slave)
        control_r, control_w = os.pipe()
        env = h.no_display_env()
        env["JOBSHELL_CONTROL"] = str(control_r)
        shell = subprocess.Popen(["/usr/bin/python3", os.path.join(h.HERE, "jobshell.py"), h.TIRVEL, path],
                                 stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 pass_fds=(control_r,), env=env)
        os.close(control_r)
        control = os.fdopen(control_w, "w")
        self.addCleanup(control.close)
        self.addCleanup(lambda: shell.poll() is None and shell.kill())
        self.addCleanup(shell.stdout.close)

        def key_mode():
            return not (h.tty_state(slave)[3] & h.termios.ICANON)

        h.wait_until(key_mode, "never waited for a key", poll=0.01)
        os.write(master, b"\x1a")  # Ctrl+Z
        self.assertEqual(shell.stdout.readline(), b"stopped\n")
        self.assertEqual(h.tty_state(slave), start_state, "terminal not given back on Ctrl+Z")
        control.write("fg\n")
        control.flush()
        h.wait_until(key_mode, "not waiting for a key after fg", poll=0.01)
        os.write(master, b"a")  # the next page: one byte, then the last wait
        time.sleep(0.2)
        self.assertIsNone(shell.poll())
        os.write(master, b"a")
        self.assertEqual(shell.stdout.readline(), b"exit 0\n")
        self.assertEqual(h.tty_state(slave), start_state)
        os.close(slave)


class XServerGoneTest(h.TestCase):
    def test_x_server_killed_while_waiting(self):
        x = h.XServer()
        self.addCleanup(x.close)
        r = self.start(self.files.make("x.raw", h.noise(5000)), env=x.env)
        r.find_window(x)
        x.proc.kill()
        try:
            code = r.wait(1.0)
        except subprocess.TimeoutExpired:
            self.fail("still running a second after the X server went")
        self.assertEqual(code, 0, r.errors())
        self.assertTrue(r.tty_as_at_start())

    def test_window_destroyed_without_a_window_manager(self):
        x = h.XServer()
        self.addCleanup(x.close)
        r = self.start(self.files.make("x.raw", h.noise(5000)), env=x.env)
        r.find_window(x)
        self.assertStillWaiting(r, 0.2)
        x.run("xdotool", "windowclose", r.window)
        self.assertEnds(r, timeout=5.0)

    def test_window_closed_by_the_window_manager(self):
        # Room for the frame too, so that the capture is not cut off.
        x = h.XServer(window_manager=True, size="1600x1200")
        self.addCleanup(x.close)
        data = h.noise(1920 * 3)
        r = self.start(self.files.make("close me.raw", data), env=x.env)
        r.find_window(x)
        self.assertIsNone(r.wait_screen(x, h.page_of(data, False, 0), timeout=5))
        x.run("wmctrl", "-i", "-c", r.window)
        self.assertEnds(r, timeout=5.0)
        self.assertEqual(r.output(), b"")

    def test_closed_while_the_samples_stall(self):
        # A FIFO that gives 1,000 bytes and then nothing: the viewer is stuck
        # in its read, away from the window; a close, the window killed and
        # a signal still end the run at once.
        x = h.XServer(window_manager=True, size="1600x1200")
        self.addCleanup(x.close)
        for how in ("close", "windowkill", "SIGTERM"):
            with self.subTest(how):
                path = os.path.join(self.files.dir, "stalled-%s.raw" % how)
                os.mkfifo(path)
                writer = os.open(path, os.O_RDWR)
                self.addCleanup(os.close, writer)
                os.write(writer, h.noise(1000))
                r = self.start(path, env=x.env)
                r.find_window(x)
                self.assertStillWaiting(r, 0.5)
                if how == "close":
                    x.run("wmctrl", "-i", "-c", r.window)
                    self.assertEnds(r, timeout=5.0)
                elif how == "windowkill":
                    x.run("xdotool", "windowkill", r.window)
                    self.assertEnds(r, timeout=5.0)
                else:
                    os.kill(r.pid, signal.SIGTERM)
                    self.assertEnds(r, timeout=5.0, status=-signal.SIGTERM)


if __name__ == "__main__":
    h.main()
