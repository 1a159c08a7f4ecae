"""Real inputs: files from a real encoder, awkward names, pipes, files that
vanish or fail, and memory that stays flat however far the viewer reads."""

import fcntl
import os
import re
import struct
import subprocess
import termios
import time
import unittest

import harness as h


class OracleTest(unittest.TestCase):
    """The pages every capture is compared with, held to the page's geometry
    as properties: a mistake shared by the viewer and its model shows here."""

    def test_model_pages_keep_the_geometry(self):
        cases = (
            ("noise", h.noise(1920), False),
            ("the extremes in turn", bytes([0, 255] * 960), False),
            ("signed extremes", bytes([0x80, 0x7f, 0, 0xff] * 480), True),
            ("a slow ramp", bytes(i * 255 // 1919 for i in range(1920)), False),
            ("a partial page", h.noise(1000, seed=3), False),
            ("one sample", b"\xff", False),
            ("an empty file", b"", False),
        )
        for name, data, signed in cases:
            with self.subTest(name):
                values = h.plot_values(data, signed)
                self.assertIsNone(h.page_faults(h.page(values).px, values))

    def test_reduced_model_pages_keep_every_line(self):
        # What a reduced page must keep, whatever the scaling: each of the nine
        # lines unbroken across (every column lit, in the rows that the line's
        # screen row falls on), and in each strip the wave in every column,
        # touching the next column's.
        values = h.noise(1920)
        screen = h.page(values)
        for width, height in ((128, 96), (256, 192), (504, 378), (320, 175)):
            with self.subTest("%dx%d" % (width, height)):
                rows = h.reduce_page(screen, width, height)
                for strip in range(3):
                    c = 45 + 112 * strip
                    for line in (c - 45, c, c + 45):
                        first, last = line * height // h.H, -(-(line + 1) * height // h.H)
                        for x in range(width):
                            self.assertTrue(any(rows[y][x] for y in range(first, min(last + 1, height))),
                                            "line %d broken at column %d" % (line, x))
                    top, bottom = (c - 45) * height // h.H, min(height - 1, (c + 45) * height // h.H + 1)
                    spans = []
                    for x in range(width):
                        green = [y for y in range(top, bottom + 1) if rows[y][x] == 2]
                        self.assertTrue(green, "strip %d: no wave in column %d" % (strip, x))
                        spans.append((min(green), max(green)))
                    for x in range(1, width):
                        (a0, a1), (b0, b1) = spans[x - 1], spans[x]
                        self.assertTrue(b0 <= a1 + 1 and b1 >= a0 - 1, "strip %d: wave broken at %d" % (strip, x))

    def test_the_properties_see_a_broken_line(self):
        values = h.noise(1920)
        end = (45 + h.offset(values[300])) * h.W + 300
        for name, broken in (("a segment's end missing", lambda px: px.__setitem__(end, 0)),
                             ("a row of a steep segment missing", None),
                             ("a stray green pixel", lambda px: px.__setitem__(340 * h.W + 5, 2))):
            with self.subTest(name):
                px = bytearray(h.page(values).px)
                if broken is None:
                    # The steepest segment: its middle rows cleared in both columns.
                    x = max(range(1, 640), key=lambda x: abs(h.offset(values[x]) - h.offset(values[x - 1])))
                    y0, y1 = sorted((45 + h.offset(values[x - 1]), 45 + h.offset(values[x])))
                    middle = (y0 + y1) // 2
                    px[middle * h.W + x - 1] = px[middle * h.W + x] = 0
                else:
                    broken(px)
                self.assertIsNotNone(h.page_faults(px, values))


class FileTest(h.WindowTestCase):
    def shows(self, path, data, signed, pages=1, command=None):
        """Opens the file in a window and checks its pages byte for byte."""
        r = self.start(path, env=self.x.env, command=command)
        r.find_window(self.x)
        for n in range(pages):
            if n:
                self.x.key("space")
            diff = r.wait_screen(self.x, h.page_of(data, signed, n))
            self.assertIsNone(diff, "%r page %d" % (path, n + 1))
        return r

    def test_files_written_by_sox(self):
        cases = (
            ("tone.wav", ["-b", "8", "-e", "unsigned-integer"], False),
            ("tone.voc", ["-b", "8", "-e", "unsigned-integer"], False),
            ("tone.sam", ["-b", "8", "-e", "signed-integer", "-t", "raw"], True),
        )
        for name, options, signed in cases:
            with self.subTest(name):
                path = os.path.join(self.files.dir, name)
                subprocess.run(["sox", "-n", "-r", "8000", "-c", "1"] + options +
                               [path, "synth", "0.6", "sine", "300-900", "vol", "0.8"], check=True)
                with open(path, "rb") as f:
                    data = f.read()
                if name.endswith(".wav"):
                    self.assertEqual(data[:4], b"RIFF")  # the header is drawn too
                if name.endswith(".voc"):
                    self.assertEqual(data[:19], b"Creative Voice File")
                r = self.shows(path, data, signed, pages=2)
                self.x.key("Escape")
                self.x.key("Escape")
                self.assertEnds(r)
                self.assertEqual(r.output(), h.MESSAGE)

    def test_names_decide_signedness_and_any_name_opens(self):
        data = h.noise(1920 * 2, seed=12)
        cases = (
            ("tone.sam", True), ("TONE.SAM.BAK", False), ("tone.smp", False), ("LOOPSAM", True),
            ("a", False), ("am", False), ("name with spaces.SAM", True), ("new\nline.sam", True),
            ("-dash.sam", True), ("--help", False), (b"\xff\xfe-latin1-\xe9.sam", True),
        )
        for name, signed in cases:
            with self.subTest(repr(name)):
                folder = os.path.join(self.files.dir, "n")
                os.makedirs(folder, exist_ok=True)
                raw = name if isinstance(name, bytes) else name.encode()
                path = os.path.join(folder.encode(), raw)
                with open(path, "wb") as f:
                    f.write(data)
                # Relative names too, as typed in the folder.
                r = self.start(env=self.x.env, cwd=folder, command=[h.TIRVEL.encode(), raw])
                r.find_window(self.x)
                self.assertIsNone(r.wait_screen(self.x, h.page_of(data, signed, 0)), repr(name))
                os.remove(path)
                self.x.key("Escape")
                self.x.key("q")
                self.assertEnds(r)

    def test_directory_counts_as_a_file_that_cannot_be_opened(self):
        r = self.start(self.files.dir, env=self.x.env)
        self.assertStillWaiting(r, 0.7)
        none = self.x.run("xdotool", "search", "--pid", str(r.pid), check=False)
        self.assertEqual(none.stdout.strip(), b"", "a window opened for a directory")
        self.assertTrue(r.in_key_mode(), "keys come from the terminal")
        r.type(b"a")
        self.assertEnds(r)
        self.assertEqual(r.output(), b"")

    def test_read_errors_end_the_data(self):
        r = self.start("/proc/self/mem", env=self.x.env)
        r.find_window(self.x)
        self.assertIsNone(r.wait_screen(self.x, h.page(b"")), "first strip's lines")
        self.x.key("a")
        self.assertEnds(r)

    def test_fifo_fed_slowly(self):
        path = os.path.join(self.files.dir, "slow.sam")
        os.mkfifo(path)
        data = h.noise(1920 + 700, seed=3)
        r = self.start(path, env=self.x.env)
        writer = h.feed_slowly(path, data, 200, 0.05)
        r.find_window(self.x)
        self.assertIsNone(r.wait_screen(self.x, h.page_of(data, True, 0)))
        writer.join(5)
        self.x.key("a")
        self.assertIsNone(r.wait_screen(self.x, h.page_of(data, True, 1)), "partial page from the pipe")
        self.x.key("a")
        self.assertEnds(r)

    def test_file_removed_after_it_was_opened(self):
        data = h.noise(1920 * 2 + 100, seed=14)
        path = self.files.make("gone.raw", data)
        r = self.shows(path, data, False)
        os.remove(path)
        self.x.key("a")
        self.assertIsNone(r.wait_screen(self.x, h.page_of(data, False, 1)))
        self.x.key("a")
        self.assertIsNone(r.wait_screen(self.x, h.page_of(data, False, 2)))
        self.x.key("a")
        self.assertEnds(r)

    def test_process_substitution(self):
        data = h.noise(1920 + 300, seed=15)
        path = self.files.make("sub.raw", data)
        r = self.shows(None, data, False, pages=2,
                       command=["bash", "-c", 'exec "$0" <(cat "$1")', h.TIRVEL, path])
        self.x.key("a")
        self.assertEnds(r)


class MemoryTest(unittest.TestCase):
    def peak_rss_kib(self, path, keys):
        """The viewer's own peak resident size (VmHWM) once it has taken every
        key and waits for the next: read from /proc before it exits, so that
        nothing of the process that started it is counted."""
        env = h.no_display_env()
        # Under AddressSanitizer, no stack frames of its own pools: gcc 14's
        # runtime detects use after return by default, and the fake stack it
        # keeps for that fills once (about 2.3 MiB over 10,000 pages, the
        # same over 20,000) while the viewer itself stays flat.
        env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"), "detect_stack_use_after_return=0")))
        read, write = os.pipe()
        p = subprocess.Popen([h.TIRVEL, path], stdin=read, stdout=subprocess.DEVNULL, env=env,
                             start_new_session=True)
        os.close(read)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        try:
            with os.fdopen(os.dup(write), "wb") as f:
                f.write(keys)

            def state():
                with open("/proc/%d/stat" % p.pid) as f:
                    return f.read().rsplit(")", 1)[1].split()[0]

            def waiting():
                unread = struct.unpack("i", fcntl.ioctl(write, termios.FIONREAD, b"\0\0\0\0"))[0]
                return unread == 0 and state() == "S"
            # Waiting for the next key, and still waiting a moment later.
            h.wait_until(lambda: waiting() and time.sleep(0.1) is None and waiting(), "all keys taken",
                         timeout=120.0, poll=0.05)
            with open("/proc/%d/status" % p.pid) as f:
                peak = int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))
        finally:
            os.close(write)
        self.assertEqual(p.wait(10), 0)
        return peak

    def test_ten_thousand_pages_of_a_sparse_4_gib_file(self):
        files = h.Files()
        self.addCleanup(files.close)
        small = files.make("small.raw", h.noise(1024))
        big = os.path.join(files.dir, "big.raw")
        with open(big, "wb") as f:
            f.truncate(4 << 30)
        start = time.time()
        big_rss = self.peak_rss_kib(big, b"a" * 10000)
        elapsed = time.time() - start
        small_rss = self.peak_rss_kib(small, b"")
        print("peak RSS: 1 KiB file %d KiB, 10,000 pages of a 4 GiB file %d KiB (%.2f s)"
              % (small_rss, big_rss, elapsed))
        # Growth over the pages, against ten pages of the same file. The same
        # run's peak differs by up to about 800 KiB from one start to the
        # next on a busy machine (one start of the 1 KiB file peaked at 6788
        # KiB, the others near 7550): the least of three long runs against
        # the most of three short ones. A viewer that grew by one MiB over
        # the pages fails.
        long_runs, short_runs = [big_rss], []
        for _ in range(3):
            short_runs.append(self.peak_rss_kib(big, b"a" * 10))
            if len(long_runs) < 3:
                long_runs.append(self.peak_rss_kib(big, b"a" * 10000))
        self.assertLess(min(long_runs) - max(short_runs), 512, (long_runs, short_runs))


if __name__ == "__main__":
    h.main()
