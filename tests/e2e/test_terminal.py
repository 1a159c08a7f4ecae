"""The real binary in a pseudo-terminal with no display: the usage text, keys
typed as terminals send them, and the terminal always given back."""

import fcntl
import os
import struct
import subprocess
import tempfile
import termios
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
                          ("console F1", b"\x1b[[A"), ("console F5", b"\x1b[[E"), ("Home, tmux", b"\x1b[1~"),
                          ("PgDn", b"\x1b[6~")):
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
        # Replies to queries (ours, late, or another program's) whole, or
        # longer than any buffer: none turns a page, so the three waits still
        # need three keys.
        cases = (("device attributes", [b"\x1b[?62;22c"]),
                 ("a cell size", [b"\x1b[6;16;8t"]),
                 ("an OSC 11 colour", [b"\x1b]11;rgb:0000/0000/0000\x1b\\"]),
                 ("an OSC ended by BEL", [b"\x1b]10;rgb:aaaa/aaaa/aaaa\x07"]),
                 ("a DCS status string", [b"\x1bP1$r0m\x1b\\"]),
                 ("device attributes with 400 parameters", [b"\x1b[?62" + b";4" * 400 + b"c"]),
                 # Longer than the 512 bytes kept: a backslash after the cut
                 # is no ST, and the rest of kitty's answer is no keys.
                 ("an OSC 52 of 512 bytes, then a backslash", [b"\x1b]52;c;" + b"a" * 512 + b"\\bcd\x07"]),
                 ("an OSC 52 filling the input's buffer, then a backslash",
                  [b"\x1b]52;c;" + b"a" * 1017 + b"\\bcd\x07"]),
                 ("kitty's graphics answer of 600 bytes", [b"\x1b_G" + b"E" * 600 + b"\x1b\\"]),
                 # 8-bit forms: CSI, OSC ended by BEL, OSC and DCS ended by ST.
                 ("8-bit device attributes", [b"\x9b?62;4c"]),
                 ("an 8-bit OSC ended by BEL", [b"\x9d" + b"11;rgb:0000/0000/0000\x07"]),
                 ("an OSC ended by the 8-bit ST", [b"\x1b]11;rgb:0000/0000/0000\x9c"]),
                 ("an 8-bit DCS ended by the 8-bit ST", [b"\x90" + b"1$r0m\x9c"]))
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

    def test_what_modes_the_viewer_never_turns_on_send_is_no_key(self):
        # Another program may have left them on: pasted text is its keys,
        # not its markers; kitty's releases and lone modifiers are nothing,
        # and so are mouse reports.
        cases = (("pasted text", b"\x1b[200~ab\x1b[201~", 2),
                 ("kitty: a press and its release", b"\x1b[97;1:1u\x1b[97;1:3u", 1),
                 ("kitty: left Shift alone", b"\x1b[57441u\x1b[57441;1:3u", 0),
                 ("SGR mouse: a click", b"\x1b[<0;10;5M\x1b[<0;10;5m", 0),
                 ("X10 mouse: a click", b"\x1b[M !!\x1b[M#!!", 0))
        for name, sent, keys in cases:
            with self.subTest(name):
                r = self.three_waits()
                self.assertTrue(r.wait_key_mode())
                r.type(sent)
                for _ in range(2 - keys):
                    self.assertStillWaiting(r, 0.2)
                    r.type(b"k")
                self.assertStillWaiting(r, 0.2)
                self.assertEqual(r.output(), b"")
                r.type(b"c")
                self.assertEnds(r)
                self.assertEqual(r.output(), b"")

    def test_the_start_of_a_string_nobody_asked_for_is_keys_after_the_escape_time(self):
        # Escape then Shift+P typed together, a string cut short: once the
        # escape time has passed, Escape, then the bytes as keys; here
        # Escape's message, and the next key ends the run.
        cases = (("Escape, P, a, then ten x", [b"\x1bPa", b"x" * 10]),
                 ("Escape, P, a, ten x in the same read", [b"\x1bPa" + b"x" * 10]),
                 ("Escape, ], then x", [b"\x1b]", b"x"]),
                 ("an OSC cut short, then Right", [b"\x1b]11;rgb:00", b"\x1b[C"]),
                 ("device attributes in two pieces, nothing asked", [b"\x1b[?62;", b"22c"]),
                 ("a cell size in two pieces, nothing asked", [b"\x1b[6;16;", b"8t"]),
                 ("an OSC in two pieces", [b"\x1b]10;rgb:aa", b"aa/aaaa/aaaa\x07"]),
                 ("an 8-bit DCS cut short", [b"\x90" + b"1$r", b"x"]))
        for name, pieces in cases:
            with self.subTest(name):
                r = self.three_waits()
                self.assertTrue(r.wait_key_mode())
                for piece in pieces:
                    r.type(piece)
                    time.sleep(0.2)
                self.assertEnds(r)
                expected = b"" if pieces[0].startswith(b"\x90") else h.MESSAGE
                self.assertEqual(r.output(), expected)

    def test_an_answer_split_after_its_first_bytes_is_no_key(self):
        # The terminal's answers come in pieces while the query waits for
        # them, the first right after an ESC: no piece is a key, and the
        # picture is the one they allow.
        cases = (("ESC, 60 ms, the rest", [b"\x1b", b"[?62;4c"], 0.06, b"\x1bP0;1;0q"),
                 ("ESC [, the rest", [b"\x1b[", b"?62;4c"], 0.2, b"\x1bP0;1;0q"),
                 ("a text area size after its first ';', then the attributes",
                  [b"\x1b[4;", b"384;640t\x1b[?62;4c"], 0.3, b"\x1bP0;1;0q"),
                 ("ESC _, the rest of kitty's answer, then the attributes",
                  [b"\x1b_", b"Gi=31;OK\x1b\\\x1b[?62;22c"], 0.2, b"\x1b_Ga=T"))
        env = dict(h.no_display_env(), TERM="xterm-256color")
        for name, pieces, gap, marker in cases:
            with self.subTest(name):
                r = self.start(self.files.make("split.raw", h.noise(1920 * 2 + 1)), env=env, answers=None,
                               size=(160, 50, 1600, 1000))
                r.wait_output(lambda o: b"\x1b[c" in o, "no query")
                asked = time.monotonic()
                for piece in pieces:
                    r.type(piece)
                    time.sleep(gap)
                # The tests' builds wait long enough for the answer (5 s) that
                # even a busy machine's pieces come within it.
                self.assertLess(time.monotonic() - gap - asked, 0.9 * h.ANSWER_WAIT,
                                "the pieces came after the query's wait: the build's wait is too short")
                r.wait_output(lambda o: marker in o, "not the picture the answer allows")
                for key in (b"a", b"b", b"c"):
                    self.assertStillWaiting(r, 0.2)
                    self.assertEqual(r.output(), b"", "a piece was taken as Escape")
                    r.type(key)
                self.assertEnds(r)
                self.assertEqual(r.output(), b"")

    def test_keys_typed_during_the_query_leave_its_answer_whole(self):
        # Escape, Shift+P and a typed just as the terminal answers (in its
        # 8-bit form, which no ESC begins): after the escape time they are
        # keys, and the answer behind them still says sixel.
        env = dict(h.no_display_env(), TERM="xterm-256color")
        r = self.start(self.files.make("typed.raw", h.noise(1920 * 2 + 1)), env=env, answers=None,
                       size=(160, 50, 1600, 1000))
        r.wait_output(lambda o: b"\x1b[c" in o, "no query")
        r.type(b"\x1bPa\x9b?62;4c")
        self.assertEnds(r)
        self.assertEqual(r.output(), h.MESSAGE)
        self.assertTrue(b"\x1bP0;1;0q" in r.terminal_output(), "no sixel picture: the answer was lost")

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
        feeder = h.feed_slowly(path, data, 480, 0.002)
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
