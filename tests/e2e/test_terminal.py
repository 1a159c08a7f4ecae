"""The real binary in a pseudo-terminal with no display: the usage text, keys
typed as terminals send them, and the terminal always given back."""

import fcntl
import os
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import harness as h


class TerminalTest(h.TestCase):
    def test_usage_waits_for_a_key(self):
        r = self.start()
        self.assertStillWaiting(r, 0.5)
        self.assertEqual(r.output(), h.USAGE)
        self.assertTrue(r.in_key_mode())
        r.type(b"q")
        self.assertEnds(r)
        self.assertEqual(r.output(), h.USAGE)

    def test_usage_on_the_terminal_itself(self):
        r = self.start(stdout_tty=True)
        time.sleep(0.3)
        r.type(b" ")
        self.assertEnds(r)
        time.sleep(0.1)
        self.assertEqual(r.terminal_output(), h.USAGE.replace(b"\n", b"\r\n"))

    def test_file_that_cannot_be_opened_waits_silently(self):
        for name in ("/nonexistent/x.sam", self.files.dir, ""):
            r = self.start(name)
            self.assertStillWaiting(r, 0.5)
            self.assertEqual(r.output(), b"")
            r.type(b"\r")
            self.assertEnds(r)
            self.assertEqual(r.output(), b"")

    def three_waits(self):
        # Two full pages and one byte: three keys in all end the run.
        return self.start(self.files.make("three.raw", h.noise(1920 * 2 + 1)))

    def test_sequences_count_as_two_keys(self):
        for name, seq in (("Right", b"\x1b[C"), ("Up, application mode", b"\x1bOA"), ("F1", b"\x1bOP"),
                          ("F5", b"\x1b[15~"), ("F12", b"\x1b[24~"), ("Ctrl+Left", b"\x1b[1;5D"),
                          ("console F1", b"\x1b[[A"), ("Home, tmux", b"\x1b[1~"), ("PgDn", b"\x1b[6~")):
            with self.subTest(name):
                r = self.three_waits()
                self.assertTrue(r.wait_key_mode())
                r.type(seq)
                self.assertStillWaiting(r, 0.2)
                self.assertEqual(r.output(), b"", "taken as Escape")
                r.type(b"a")
                self.assertEnds(r)
                self.assertEqual(r.output(), b"")

    def test_lone_escape_after_the_timeout(self):
        r = self.three_waits()
        self.assertTrue(r.wait_key_mode())
        r.type(b"\x1b")
        time.sleep(0.3)
        self.assertEqual(r.output(), h.MESSAGE)
        self.assertTrue(r.alive())
        r.type(b"\x1b")  # Escape ends the last wait like any key
        self.assertEnds(r)
        self.assertEqual(r.output(), h.MESSAGE)

    def test_unknown_sequence_is_one_key(self):
        r = self.three_waits()
        self.assertTrue(r.wait_key_mode())
        r.type(b"\x1b[99;9~")
        self.assertStillWaiting(r, 0.2)
        r.type(b"b")
        self.assertStillWaiting(r, 0.2)
        self.assertEqual(r.output(), b"")
        r.type(b"c")
        self.assertEnds(r)

    def test_replies_are_no_keys_however_they_come(self):
        # Replies to queries (ours, late, or another program's) in one piece,
        # in two pieces far apart, or longer than any buffer: none turns a
        # page, so the three waits still need three keys.
        cases = (("device attributes in two pieces 0.2 s apart", [b"\x1b[?62;", b"22c"]),
                 ("a cell size in two pieces", [b"\x1b[6;16;", b"8t"]),
                 ("an OSC 11 colour", [b"\x1b]11;rgb:0000/0000/0000\x1b\\"]),
                 ("an OSC ended by BEL, in two pieces", [b"\x1b]10;rgb:aa", b"aa/aaaa/aaaa\x07"]),
                 ("a DCS status string", [b"\x1bP1$r0m\x1b\\"]),
                 ("device attributes with 400 parameters", [b"\x1b[?62" + b";4" * 400 + b"c"]))
        for name, pieces in cases:
            with self.subTest(name):
                r = self.three_waits()
                self.assertTrue(r.wait_key_mode())
                for piece in pieces:
                    r.type(piece)
                    time.sleep(0.2)
                for key in (b"a", b"b"):
                    r.type(key)
                    self.assertStillWaiting(r, 0.2)
                self.assertEqual(r.output(), b"")
                r.type(b"c")
                self.assertEnds(r)
                self.assertEqual(r.output(), b"")

    def test_escape_with_a_key_behind_it_and_kittys_escape(self):
        # Escape and a key in one read (typed while a page was still being
        # sent): Escape's message, then the key ends the run. The kitty
        # keyboard protocol's Escape is Escape too.
        for name, keys in (("Escape and a in one read", [b"\x1b" b"a"]), ("kitty's Escape", [b"\x1b[27u", b"x"])):
            with self.subTest(name):
                r = self.three_waits()
                self.assertTrue(r.wait_key_mode())
                for k in keys:
                    r.type(k)
                    time.sleep(0.2)
                self.assertEnds(r)
                self.assertEqual(r.output(), h.MESSAGE)

    def test_key_mode_for_the_whole_run(self):
        # A slow pipe keeps the viewer reading, not waiting: the terminal is in
        # key mode all the same, so a key typed now is neither echoed nor lost.
        path = os.path.join(self.files.dir, "fifo")
        os.mkfifo(path)
        r = self.start(path)
        writer = open(path, "wb", buffering=0)
        self.addCleanup(writer.close)
        writer.write(b"\x80" * 1000)
        self.assertTrue(r.wait_key_mode(), "not in key mode while reading")
        r.wait_output(h.picture_entered, "the picture's screen never entered")
        state = r.tty_now()
        self.assertFalse(state[3] & (h.termios.ECHO | h.termios.ICANON | h.termios.IEXTEN))
        self.assertFalse(state[0] & h.termios.IXON)
        self.assertTrue(state[3] & h.termios.ISIG, "Ctrl+C must still interrupt")
        r.type(b"q")  # typed before the page is complete: the key for its wait
        time.sleep(0.3)
        writer.write(b"\x80" * 920)  # the first page is whole; q shows the next
        writer.write(b"\x80")
        writer.close()  # the second page ends after one byte: the last wait
        time.sleep(0.5)
        self.assertTrue(r.alive())
        self.assertNotIn(b"q", h.after_picture_entered(r.terminal_output()), "the key was echoed")
        r.type(b"k")
        self.assertEnds(r)

    def test_fast_typing_while_paging_counts_every_key(self):
        # The data comes slowly, so most keys are typed while a page is read
        # and drawn rather than while a key is awaited.
        pages = 200
        keys = bytes([0x7F, 0x15, 0x17, ord("q"), ord("z"), 0x16, ord("x"), 0x04] * 25)
        path = os.path.join(self.files.dir, "slow")
        os.mkfifo(path)
        r = self.start(path, size=(80, 25))
        data = h.noise(1920 * pages + 1)

        def feed():
            with open(path, "wb", buffering=0) as writer:
                for start in range(0, len(data), 480):
                    writer.write(data[start:start + 480])
                    time.sleep(0.002)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        self.assertTrue(r.wait_key_mode())
        for k in keys:
            r.type(bytes([k]))
            time.sleep(0.004)
        feeder.join(30)
        time.sleep(1.0)
        self.assertTrue(r.alive(), "keys counted twice, or one ended the run")
        shown = h.after_picture_entered(r.terminal_output())
        for echoed in (b"q", b"z", b"x", b"^"):
            self.assertNotIn(echoed, shown, "typed keys were echoed")
        r.type(b"a")  # one more key than pages: the last wait ends
        self.assertEnds(r, timeout=3.0)

    def test_standard_input_closed_or_at_its_end(self):
        path = self.files.make("x.raw", h.noise(5000))
        for how in ("closed", "closed, /dev/zero", "/dev/null", "empty pipe"):
            with self.subTest(how):
                if how.startswith("closed"):
                    # The sample file must not become standard input: /dev/zero's
                    # bytes would be endless keys.
                    source = "/dev/zero" if "zero" in how else path
                    cmd = ["bash", "-c", 'exec "$0" "$1" <&-', h.TIRVEL, source]
                    stdin = None
                elif how == "/dev/null":
                    cmd, stdin = [h.TIRVEL, path], subprocess.DEVNULL
                else:
                    cmd, stdin = [h.TIRVEL, path], subprocess.PIPE
                env = h.no_display_env()
                start = time.time()
                p = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.PIPE, env=env, start_new_session=True)
                if stdin == subprocess.PIPE:
                    p.stdin.close()
                p.wait(5)
                out = p.stdout.read()
                p.stdout.close()
                self.assertEqual(p.returncode, 0)
                self.assertEqual(out, b"")
                self.assertLess(time.time() - start, 1.0)

    def test_keys_from_a_pipe(self):
        # Keys need not come from a terminal: three keys end a three-wait file.
        path = self.files.make("pipe.raw", h.noise(1920 * 2 + 1))
        env = h.no_display_env()
        p = subprocess.run([h.TIRVEL, path], input=b"\x1b[Ab", capture_output=True, env=env, timeout=5,
                           start_new_session=True)
        self.assertEqual((p.returncode, p.stdout), (0, b""))
        # An Escape at the very end of the input is Escape; then the input has ended.
        p = subprocess.run([h.TIRVEL, path], input=b"a\x1b", capture_output=True, env=env, timeout=5,
                           start_new_session=True)
        self.assertEqual((p.returncode, p.stdout), (0, h.MESSAGE))

    def split_key(self, gap):
        """Right arrow over a slow link: ESC alone, read by tirvel, then the
        rest `gap` seconds later, from a pipe (no line discipline between:
        what is written is there to be read at once). Returns the run, its
        standard input and the longest the rest can have come after the
        ESC was read."""
        path = self.files.make("split.raw", h.noise(1920 * 2 + 1))
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        read, write = os.pipe()
        p = subprocess.Popen([h.TIRVEL, path], stdin=read, stdout=out, stderr=subprocess.DEVNULL,
                             env=h.no_display_env(), start_new_session=True)
        os.close(read)
        self.addCleanup(os.close, write)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))

        def unread():
            return struct.unpack("i", fcntl.ioctl(write, termios.FIONREAD, b"\0\0\0\0"))[0]
        os.write(write, b"\x1b")
        deadline = time.monotonic() + 10
        last_seen = time.monotonic()
        while unread() > 0:
            self.assertLess(time.monotonic(), deadline, "the Escape was never read")
            last_seen = time.monotonic()
            time.sleep(0.0005)
        time.sleep(gap)
        os.write(write, b"[C")
        return p, out, write, time.monotonic() - last_seen

    def test_a_key_sequence_split_across_reads(self):
        # The rest within the escape time (50 ms): one key, two codes, so one
        # more key ends the three waits. After it: the Escape was Escape.
        for _ in range(20):
            p, out, keys, late = self.split_key(0.015)
            if late < 0.040:
                break
            p.kill()
            p.wait()
        else:
            self.skipTest("never under 40 ms from the read to the rest: %.0f ms" % (late * 1000))
        time.sleep(0.1)
        self.assertIsNone(p.poll(), "ended early")
        os.write(keys, b"a")
        self.assertEqual(p.wait(5), 0)
        out.seek(0)
        self.assertEqual(out.read(), b"", "the ESC %.0f ms before its rest was taken as Escape" % (late * 1000))
        p, out, keys, late = self.split_key(0.2)
        self.assertEqual(p.wait(5), 0, "Escape's message, then '[' ends the run")
        out.seek(0)
        self.assertEqual(out.read(), h.MESSAGE)


if __name__ == "__main__":
    h.main()
