"""TIRVEL.COM in DOSBox (machine=ega, and vgaonly) under Xvfb: keys by
xdotool, the 640 x 350 screen captured and checked pixel by pixel, the
errorlevel written by the autoexec (DOSBox gives none back to Linux)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness as h

sys.path.insert(0, os.path.join(h.TOP, "bench"))
from dos_bench import build_com  # noqa: E402

COM = os.path.abspath(os.environ.get("TIRVEL_COM", os.path.join(h.TOP, "build-dos", "TIRVEL.COM")))
RED, GREEN = (0xAA, 0, 0), (0, 0xAA, 0)
# The small .COMs of ours the tests run beside TIRVEL: the benchmark's key
# helper, and the tests' own (a font and a cursor set, the screen's state
# written to a file, F12 as Ctrl+Break).
HELPERS = {"KEYS.COM": os.path.join(h.TOP, "bench", "dos", "keys.S"),
           "FONT8.COM": os.path.join(h.HERE, "dos", "font8.S"),
           "STATE.COM": os.path.join(h.HERE, "dos", "state.S"),
           "CTRLBRK.COM": os.path.join(h.HERE, "dos", "ctrlbrk.S")}


class Dos:
    """One DOSBox running one command line of TIRVEL from the autoexec, on
    drive C: (a folder of ours). When the program ends, the autoexec writes
    its errorlevel to C:\\R.TXT, and DOSBox stays at its prompt so that the
    screen left behind can be looked at. (DOSBox makes the file of an `if`
    line's redirection even when the condition is false: one `if` line
    writing "bad" and another "ok" would leave the file empty on a failure.)"""

    def __init__(self, test, x, command, machine="ega"):
        self.test, self.x = test, x
        self.drive = tempfile.mkdtemp(prefix="tirvel-dos-")
        test.addCleanup(shutil.rmtree, self.drive, True)
        shutil.copy(COM, os.path.join(self.drive, "TIRVEL.COM"))
        for name, source in HELPERS.items():
            build_com(source, os.path.join(self.drive, name))
        self.status = os.path.join(self.drive, "R.TXT")
        self.command = command
        self.machine = machine
        self.proc = None

    def file(self, name, data):
        path = os.path.join(self.drive, name)
        if data is None:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(data)

    def start(self):
        conf = os.path.join(self.drive, "..", os.path.basename(self.drive) + ".conf")
        conf = os.path.abspath(conf)
        with open(conf, "w") as f:
            f.write("""[sdl]
fullscreen=false
output=surface
windowresolution=original
[dosbox]
machine=%s
[render]
scaler=none
aspect=false
frameskip=0
[cpu]
cycles=max
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[autoexec]
mount c "%s"
c:
%s
if errorlevel 1 goto bad
echo ok> R.TXT
goto end
:bad
echo bad> R.TXT
:end
""" % (self.machine, self.drive, self.command))
        self.test.addCleanup(os.remove, conf)
        home = tempfile.mkdtemp(prefix="tirvel-dos-home-")
        self.test.addCleanup(shutil.rmtree, home, True)
        env = dict(self.x.env, HOME=home, SDL_AUDIODRIVER="dummy")
        self.proc = subprocess.Popen(["dosbox", "-conf", conf], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.test.addCleanup(self.close)
        self.window = h.window_of_process(self.x, self.proc.pid)
        return self

    def capture(self):
        return h.capture_window(self.x, self.window)

    def screen(self):
        """The window as 640 x 350 palette indices (-1 off the palette), or
        None while it is not 640 x 350."""
        width, height, rgb = self.capture()
        if (width, height) != (h.W, h.H):
            return None
        return [h.near_palette(tuple(rgb[i:i + 3])) if self.machine == "ega" else nearest(rgb[i:i + 3])
                for i in range(0, len(rgb), 3)]

    def wait_screen(self, expected, what, timeout=60.0):
        def difference():
            px = self.screen()
            if px is None:
                return "not 640 x 350", None
            return h.first_difference(px, expected.px), px
        return h.wait_until(difference, what, timeout, poll=0.2, accept=lambda d: d[0] is None,
                            errors=(subprocess.CalledProcessError,))[1]

    def key(self, *keys):
        for k in keys:
            self.x.run("xdotool", "key", "--window", self.window, k)
            time.sleep(0.15)

    def read(self, name, timeout=60.0):
        """A file the autoexec writes, once it is there."""
        path = os.path.join(self.drive, name)
        h.wait_until(lambda: os.path.exists(path), "%s written" % name, timeout)
        time.sleep(0.3)
        with open(path, "rb") as f:
            return f.read()

    def errorlevel(self, timeout=60.0):
        return h.status_from_file(self.status, timeout)

    def ended(self):
        return os.path.exists(self.status)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def nearest(rgb):
    """DOSBox's VGA shows EGA's red as (173, 0, 0) and its grey as (173, 170,
    173): the nearest palette colour."""
    def distance(c):
        ref = ((c >> 16) & 255, (c >> 8) & 255, c & 255)
        return sum((a - b) ** 2 for a, b in zip(rgb, ref))
    return min(range(16), key=lambda i: distance(h.PALETTE[i]))


def text_cells(px, length):
    """The colours in each of the first `length` 8 x 14 cells of the top text row."""
    cells = []
    for c in range(length):
        colours = set()
        for y in range(14):
            colours.update(px[y * h.W + c * 8:y * h.W + c * 8 + 8])
        cells.append(colours)
    return cells


class DosTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        h.require_tool("dosbox")
        if not os.path.exists(COM):
            raise AssertionError("no %s: scripts/dos builds it" % COM)
        cls.x = h.XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def dos(self, command, files=(), machine="ega"):
        d = Dos(self, self.x, command, machine)
        for name, data in files:
            d.file(name, data)
        return d.start()

    def assertBackAtThePrompt(self, d):
        """Status 0, and the start-up text mode back: no red or green pixel."""
        self.assertEqual(d.errorlevel(), "ok")
        def colours():
            width, height, rgb = d.capture()
            return {tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)}
        h.wait_until(colours, "the waveform's colours still shown after the run", 20.0,
                     accept=lambda seen: RED not in seen and GREEN not in seen)

    def assertStillWaiting(self, d, seconds=1.5):
        time.sleep(seconds)
        self.assertFalse(d.ended(), "TIRVEL ended without a key")

    def test_pages_of_a_signed_file_to_its_end(self):
        # Two pages and a strip and a bit: the second page ends in its
        # second strip, where the run waits for one more key.
        data = h.noise(1920 + 700, seed=26)
        d = self.dos("TIRVEL TONE.SAM", [("TONE.SAM", data)])
        first = d.wait_screen(h.page_of(data, True, 0), "the first page")
        self.assertIsNone(h.page_faults(first, h.plot_values(data[:1920], True)))
        d.key("space")
        last = d.wait_screen(h.page_of(data, True, 1), "the second page, cut off in its second strip")
        self.assertIsNone(h.page_faults(last, h.plot_values(data[1920:], True)))
        self.assertStillWaiting(d)
        d.key("a")
        self.assertBackAtThePrompt(d)

    def test_escape_writes_its_message_on_the_page_and_to_standard_output(self):
        data = bytes(range(256)) * 16
        page = h.page_of(data, False, 0)
        message = "Press any key to exit."
        # On the console the message is written by the teletype; redirected,
        # it goes to the file, and the teletype shows it on the page as well.
        for command in ("TIRVEL TONE.RAW", "TIRVEL TONE.RAW > OUT.TXT"):
            with self.subTest(command):
                d = self.dos(command, [("TONE.RAW", data)])
                d.wait_screen(page, "the first page, unsigned")
                d.key("Escape")

                def shown():
                    px = d.screen()
                    return px and text_cells(px, len(message))
                # The BIOS's own font: each character's cell holds grey and
                # black only, and a space is all black.
                cells = h.wait_until(shown, "the message on the page", 30.0,
                                     accept=lambda cells: cells and all(c == {0, 7} for ch, c in zip(message, cells)
                                                                        if ch != " "))
                for ch, c in zip(message, cells):
                    self.assertEqual(c, {0} if ch == " " else {0, 7}, "the cell of %r" % ch)
                px = d.screen()
                changed = [i for i in range(h.W * h.H) if px[i] != page.px[i]
                           and not (i // h.W < 14 and i % h.W < 8 * len(message))]
                self.assertEqual(changed, [], "the page changed outside the message's cells")
                self.assertStillWaiting(d)
                d.key("x")
                self.assertBackAtThePrompt(d)
                if "OUT.TXT" in command:
                    with open(os.path.join(d.drive, "OUT.TXT"), "rb") as f:
                        self.assertEqual(f.read(), message.encode())
                d.close()

    def test_a_cursor_key_counts_twice(self):
        data = h.noise(1920 * 3, seed=27)
        d = self.dos("TIRVEL THREE.RAW", [("THREE.RAW", data)])
        d.wait_screen(h.page_of(data, False, 0), "the first page")
        d.key("Right")  # 0, then its scan code: two pages on
        d.wait_screen(h.page_of(data, False, 2), "the third page after Right")
        d.key("b")
        self.assertStillWaiting(d)  # the end of the file: one more key
        d.key("c")
        self.assertBackAtThePrompt(d)

    def test_an_empty_file_shows_the_first_strips_lines(self):
        d = self.dos("TIRVEL EMPTY.RAW", [("EMPTY.RAW", b"")])
        d.wait_screen(h.page(b""), "the first strip's three lines")
        self.assertStillWaiting(d)
        d.key("q")
        self.assertBackAtThePrompt(d)

    def test_the_usage_text_a_missing_file_and_a_directory_each_wait_for_a_key(self):
        usage = (b"syntax... TIRVEL {sample filename}\r\nView .VOC .WAV and raw audio sample files.\r\n"
                 b"NOTE: requires EGA or VGA\r\nPress any key to exit.\r\n")
        for command, files in (("TIRVEL > USAGE.TXT", ()), ("TIRVEL NOPE.RAW", ()),
                               ("TIRVEL SOUNDS", [("SOUNDS", None)]), ("TIRVEL C:\\SOUNDS", [("SOUNDS", None)])):
            with self.subTest(command):
                d = self.dos(command, files)
                self.assertStillWaiting(d, 3.0)
                d.key("Return")
                self.assertBackAtThePrompt(d)
                if "USAGE" in command:
                    with open(os.path.join(d.drive, "USAGE.TXT"), "rb") as f:
                        self.assertEqual(f.read(), usage)
                d.close()

    def test_ctrl_c_puts_the_display_back(self):
        # (DOSBox sends Ctrl+Pause as Pause, so Ctrl+Break cannot be typed
        # into it: only Ctrl+C is tried here.)
        data = h.noise(1920 * 3, seed=28)
        d = self.dos("TIRVEL THREE.RAW", [("THREE.RAW", data)])
        d.wait_screen(h.page_of(data, False, 0), "the first page")
        d.key("ctrl+c")
        self.assertBackAtThePrompt(d)

    def test_ctrl_break_through_int_1bh_puts_the_display_back(self):
        # CTRLBRK.COM does on F12 what the BIOS does on Ctrl+Break.
        data = h.noise(1920 * 3, seed=30)
        d = self.dos("CTRLBRK\nTIRVEL THREE.RAW", [("THREE.RAW", data)])
        d.wait_screen(h.page_of(data, False, 0), "the first page")
        d.key("F12")
        self.assertBackAtThePrompt(d)

    def test_a_screen_of_43_or_50_rows_and_its_cursor_come_back(self):
        data = h.noise(1920, seed=31)
        for machine, rows in (("ega", 43), ("vgaonly", 50)):
            with self.subTest(machine):
                d = self.dos("FONT8\nSTATE BEFORE.BIN\nTIRVEL ONE.RAW\nif errorlevel 1 echo bad> E.TXT\n"
                             "if not errorlevel 1 echo ok> T.TXT\nSTATE AFTER.BIN", [("ONE.RAW", data)], machine=machine)
                d.wait_screen(h.page_of(data, False, 0), "the page")
                before = d.read("BEFORE.BIN")
                self.assertEqual(before, bytes([rows - 1, 8, 5, 1]), "FONT8 did not set the screen up")
                d.key("space", "space")
                self.assertBackAtThePrompt(d)
                self.assertEqual(d.read("AFTER.BIN"), before, "rows - 1, character height, cursor end and start")
                self.assertEqual((d.read("T.TXT") + d.read("E.TXT")).strip(), b"ok", "TIRVEL's errorlevel")
                d.close()

    def test_with_little_memory_it_runs_down_to_its_limit_and_below_says_so(self):
        # The key helper answers every key, so that one DOSBox tries each
        # size in turn: LOADFIX -K takes K KB away until LOADFIX -F.
        data = h.noise(1920, seed=32)
        sizes = range(585, 616)
        lines = ["KEYS"]
        for k in sizes:
            lines += ["LOADFIX -%d" % k, "TIRVEL ONE.RAW > O%d.TXT" % k, "if errorlevel 1 echo bad> E%d.TXT" % k,
                      "if not errorlevel 1 echo ok> K%d.TXT" % k, "LOADFIX -F"]
        lines += ["echo done> DONE.TXT"]
        d = self.dos("\n".join(lines), [("ONE.RAW", data)])
        d.read("DONE.TXT", timeout=240.0)
        # Each `if` line makes its file: one holds its word, the other is empty.
        verdicts = {k: d.read("K%d.TXT" % k).strip() + d.read("E%d.TXT" % k).strip() for k in sizes}
        self.assertEqual(set(verdicts.values()) - {b"ok", b"bad"}, set(), verdicts)
        ran = [k for k in sizes if verdicts[k] == b"ok"]
        self.assertTrue(ran and len(ran) < len(sizes), verdicts)
        limit = max(ran)
        self.assertEqual(ran, list(range(sizes[0], limit + 1)), "runs with more memory than one that failed")
        for k in sizes:
            out = d.read("O%d.TXT" % k)
            if k <= limit:
                self.assertEqual(out, b"", "size %d" % k)
            else:
                self.assertRegex(out.decode("ascii"), r"^TIRVEL needs [0-9]+ KB of free memory\.\r\n$")
        d.close()
        # At the limit the pages are exact (the stack is at the top of what
        # DOS gave); one KB below, the message and the errorlevel come at
        # once, with no key, and the screen never shows the page.
        d = self.dos("KEYS\nKEYS U\nLOADFIX -%d\nTIRVEL TWO.RAW" % limit, [("TWO.RAW", data + data[::-1])])
        d.wait_screen(h.page_of(data, False, 0), "the first page at the limit")
        d.key("space")
        d.wait_screen(h.page_of(data[::-1], False, 0), "the second page at the limit")
        d.key("space", "space")  # the end of the file, and one more
        self.assertBackAtThePrompt(d)
        d.close()
        d = self.dos("KEYS\nKEYS U\nLOADFIX -%d\nTIRVEL TWO.RAW" % (limit + 1), [("TWO.RAW", data)])
        seen = set()
        deadline = time.monotonic() + 30
        while not d.ended() and time.monotonic() < deadline:
            try:
                width, height, rgb = d.capture()
            except subprocess.CalledProcessError:
                continue
            seen.update(tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3 * 97))
        self.assertEqual(d.errorlevel(), "bad")
        self.assertNotIn(GREEN, seen)
        self.assertNotIn(RED, seen)

    def test_a_path_with_a_drive_letter_and_a_vga(self):
        data = h.noise(1920, seed=29)
        d = self.dos("TIRVEL C:\\SOUNDS\\DRUM.SAM", [("SOUNDS", None), ("SOUNDS/DRUM.SAM", data)],
                     machine="vgaonly")
        first = d.wait_screen(h.page_of(data, True, 0), "the page on a VGA")
        self.assertIsNone(h.page_faults(first, h.plot_values(data, True)))


if __name__ == "__main__":
    h.main()
