"""tirvel on the Linux text console of a QEMU machine, as a person at a PC
booted to a text login uses it: typed on tty1's keyboard, the monitor's
picture captured and every pixel checked at the console's own resolution,
with bochs-drm (-vga std) and with virtio-gpu."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_vm as vm  # noqa: E402
import harness as h  # noqa: E402

UNSIGNED = h.noise(1920 * 6, seed=21)
SIGNED = h.noise(1920 + 700, seed=22)
FILES = {"a.raw": UNSIGNED, "b.sam": SIGNED}
BLACK = b"\0\0\0"
# Written on tty1 over a cleared screen with the cursor hidden: the console
# as a person sees its text, to compare before and after a run.
CHECK_TEXT = r"\033[H\033[2J\033[?25lThe console, its own text: 0123456789 @#"


def derived_screen(shot):
    """The capture mapped back to the 640 x 350 screen through the 4:3 box
    (-1 for a colour not in the palette)."""
    width, height, rgb = shot
    bx, by, bw, bh = h.box_of(width, height)
    out = [0] * (h.W * h.H)
    for y in range(h.H):
        row = (by + int((y + 0.5) * bh / h.H)) * width
        for x in range(h.W):
            p = (row + bx + int((x + 0.5) * bw / h.W)) * 3
            out[y * h.W + x] = h.INDEX_OF.get(tuple(rgb[p:p + 3]), -1)
    return out


def frame_fault(shot, derived):
    """Every pixel of the box the colour of the screen pixel under its centre
    (sharp, in whole pixels) and black everywhere around it; else the first
    that is not."""
    width, height, rgb = shot
    bx, by, bw, bh = h.box_of(width, height)
    colours = [bytes(((c >> 16) & 255, (c >> 8) & 255, c & 255)) for c in h.PALETTE]
    columns = [(x - bx) * h.W // bw if bx <= x < bx + bw else None for x in range(width)]
    for y in range(height):
        line = rgb[y * width * 3:(y + 1) * width * 3]
        if not by <= y < by + bh:
            if line.strip(b"\0"):
                return "row %d, outside the box, is not black" % y
            continue
        sy = (2 * (y - by) + 1) * h.H // (2 * bh)
        want = b"".join(colours[derived[sy * h.W + (2 * (x - bx) + 1) * h.W // (2 * bw)]]
                        if columns[x] is not None else BLACK for x in range(width))
        if line != want:
            x = next(i for i in range(width) if line[i * 3:i * 3 + 3] != want[i * 3:i * 3 + 3])
            return "pixel (%d, %d) is %s, expected %s" % (x, y, line[x * 3:x * 3 + 3].hex(), want[x * 3:x * 3 + 3].hex())
    return None


class ConsoleTests:
    card = None

    @classmethod
    def setUpClass(cls):
        cls.m = vm.Machine(cls.card, FILES)
        try:
            # The shells came up at boot; the picture of each console's text
            # as it is before any run, once nothing more comes on it (the
            # shells' banners and prompts).
            h.wait_until(lambda: cls.m.sh("[ -s /tmp/shell1 ] && [ -s /tmp/shell2 ]")[0] == 0,
                         "the shells on tty1 and tty2", 60)
            cls.m.sh("chvt 1")

            def twice_the_same():
                first = cls.text_check()
                time.sleep(1)
                return first if cls.text_check() == first else None
            cls.text_before = h.wait_until(twice_the_same, "the check text, steady", 60)
            cls.m.sh("chvt 2")
            time.sleep(1)
            cls.tty2 = h.wait_until(cls.steady_screen, "tty2's own text", 30)
            cls.m.sh("chvt 1")
        except BaseException:
            cls.m.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    @classmethod
    def steady_screen(cls):
        first = cls.m.screen()
        time.sleep(0.3)
        return first if cls.m.screen() == first else None

    @classmethod
    def text_check(cls):
        def shown():
            cls.m.sh("printf '%s' > /dev/tty1" % CHECK_TEXT)
            return cls.steady_screen()
        return h.wait_until(shown, "the check text on tty1", 30)

    def setUp(self):
        self.m.sh("chvt 1; rm -f /tmp/st /tmp/err")

    def tearDown(self):
        # Nothing of a failed test left running for the next; a run that is
        # still there puts the console back as it ends.
        self.m.sh("killall probe tirvel 2>/dev/null; sleep 0.3; killall -9 probe tirvel 2>/dev/null; "
                  "chown root /dev/tty1; chvt 1")

    # ------------------------------------------------------------ helpers

    def run_viewer(self, args, as_user="r"):
        """Types the shell function that starts tirvel on tty1 (r: as root, p: a
        user outside the video group, v: a user in it)."""
        self.m.sh("echo '%s' > /tmp/args" % args)
        self.m.type_line(as_user + "\n")

    def expect_page(self, expected, what, timeout=30):
        """Waits until the monitor shows `expected` exactly: the screen in
        its 4:3 box at the console's resolution, every pixel in place."""
        def difference():
            shot = self.m.screen()
            return h.first_difference(derived_screen(shot), expected.px), shot
        _, shot = h.wait_until(difference, what, timeout, poll=0.2, accept=lambda d: d[0] is None)
        self.assertEqual((shot[0], shot[1]), (1280, 800), "the console's own mode")
        self.assertIsNone(frame_fault(shot, expected.px), what)
        return shot

    def expect_modes(self, modes):
        status, out = self.m.sh("probe modes /dev/tty1")
        self.assertEqual(out.strip().splitlines()[-1], modes)

    def expect_status(self, status, timeout=30):
        def got():
            return self.m.sh("cat /tmp/st 2>/dev/null")[1].strip().splitlines()
        lines = h.wait_until(got, "the run's end", timeout, accept=lambda lines: lines and lines[-1].startswith("exit"))
        self.assertEqual(lines[-1], "exit %d" % status)

    def expect_silence(self):
        """Nothing said on standard error: a fallback is silent."""
        self.assertEqual(self.m.sh("cat /tmp/err")[1].strip(), "")

    def expect_restored(self):
        """The console's text mode, its own switching, and its text as it was
        before, at its own resolution in its own font."""
        self.expect_modes("kd=text vt=auto")
        # Written again until the shell's prompt, which may come after it,
        # has come.
        h.wait_until(lambda: self.text_check() == self.text_before, "the console's text after the run", 30)

    def escape_and_key(self, page):
        self.m.keys("esc")
        page.text(h.MESSAGE)
        self.expect_page(page, "the message over the page")
        self.m.keys("spc")

    # ------------------------------------------------------------ the tests

    def test_unsigned_pages_a_cursor_key_twice_and_escape(self):
        self.run_viewer("/data/a.raw")
        self.expect_page(h.page_of(UNSIGNED, False, 0), "first page")
        self.expect_modes("kd=graphics vt=process")
        # Not read as signed.
        self.assertIsNotNone(h.first_difference(derived_screen(self.m.screen()), h.page_of(UNSIGNED, True, 0).px))
        self.m.keys("spc")
        self.expect_page(h.page_of(UNSIGNED, False, 1), "second page")
        self.m.keys("right")
        self.expect_page(h.page_of(UNSIGNED, False, 3), "a cursor key counts twice")
        self.escape_and_key(h.page_of(UNSIGNED, False, 3))
        self.expect_status(0)
        self.expect_restored()

    def test_signed_file_to_the_end_of_its_data(self):
        self.run_viewer("/data/b.sam")
        self.expect_page(h.page_of(SIGNED, True, 0), "first page, signed")
        self.m.keys("ret")
        self.expect_page(h.page_of(SIGNED, True, 1), "the partial last page")
        time.sleep(0.5)
        self.expect_page(h.page_of(SIGNED, True, 1), "the partial last page, waiting for a key")
        self.m.keys("x")
        self.expect_status(0)
        self.expect_restored()

    def test_another_vt_and_back(self):
        self.run_viewer("/data/a.raw")
        page0 = h.page_of(UNSIGNED, False, 0)
        self.expect_page(page0, "first page")
        self.m.keys("ctrl-alt-f2")
        h.wait_until(self.steady_screen, "tty2's own text, nothing of ours over it", 30,
                     accept=lambda shot: shot == self.tty2)
        # Typed on tty2 (and rubbed out there): not a key of ours.
        self.m.keys("x", "backspace")
        h.wait_until(self.steady_screen, "tty2's text again", 30, accept=lambda shot: shot == self.tty2)
        self.m.keys("ctrl-alt-f1")
        self.expect_page(page0, "the same page back, no key counted")
        self.expect_modes("kd=graphics vt=process")
        self.m.keys("spc")
        self.expect_page(h.page_of(UNSIGNED, False, 1), "second page")
        self.escape_and_key(h.page_of(UNSIGNED, False, 1))
        self.expect_status(0)
        self.expect_restored()

    def test_ctrl_c(self):
        self.run_viewer("/data/a.raw")
        self.expect_page(h.page_of(UNSIGNED, False, 0), "first page")
        self.m.keys("ctrl-c")
        # The shell abandons the command on Ctrl+C: no status is written.
        h.wait_until(lambda: self.m.sh("pidof tirvel")[0] != 0, "tirvel ended by Ctrl+C", 30)
        self.expect_restored()

    def test_sigterm(self):
        self.run_viewer("/data/a.raw")
        self.expect_page(h.page_of(UNSIGNED, False, 0), "first page")
        self.m.sh("kill -TERM $(pidof tirvel)")
        self.expect_status(128 + 15)
        self.expect_restored()

    def test_ctrl_z_and_fg(self):
        self.run_viewer("/data/a.raw")
        self.expect_page(h.page_of(UNSIGNED, False, 0), "first page")
        self.m.keys("ctrl-z")
        h.wait_until(lambda: self.m.sh("grep -l '^State:.*T' /proc/$(pidof tirvel)/status")[0] == 0,
                     "tirvel stopped", 30)
        self.expect_restored()
        # The shell's function went on as the job stopped.
        self.assertEqual(self.m.sh("cat /tmp/st; rm /tmp/st")[1].strip(), "exit %d" % (128 + 20))
        self.m.type_line("fg\n")
        self.expect_page(h.page_of(UNSIGNED, False, 0), "the page again after fg")
        self.expect_modes("kd=graphics vt=process")
        self.m.keys("spc")
        self.expect_page(h.page_of(UNSIGNED, False, 1), "second page")
        self.escape_and_key(h.page_of(UNSIGNED, False, 1))
        h.wait_until(lambda: self.m.sh("pidof tirvel")[0] != 0, "tirvel ended", 30)
        self.expect_restored()

    def test_sighup_when_the_vt_is_closed(self):
        self.run_viewer("/data/a.raw")
        self.expect_page(h.page_of(UNSIGNED, False, 0), "first page")
        shell = self.m.sh("cat /tmp/shell1")[1].strip()
        # The login shell ends: the kernel hangs up the VT's foreground job.
        self.m.sh("kill -9 %s" % shell)
        h.wait_until(lambda: self.m.sh("pidof tirvel")[0] != 0, "tirvel ended by the hangup", 30)
        h.wait_until(lambda: self.m.sh("cat /tmp/shell1")[1].strip() not in ("", shell), "a new shell on tty1", 30)
        self.expect_restored()

    def test_a_card_held_by_another_master(self):
        self.m.sh("probe hold /dev/dri/card0 > /tmp/hold & sleep 0.5")
        self.assertEqual(self.m.sh("cat /tmp/hold")[1].strip(), "master")
        self.run_viewer("/data/a.raw")
        # The framebuffer device instead.
        self.expect_page(h.page_of(UNSIGNED, False, 0), "first page on /dev/fb0")
        self.expect_modes("kd=graphics vt=process")
        # tty2's text is drawn into the same framebuffer: the page is put
        # back on return.
        self.m.keys("ctrl-alt-f2")
        h.wait_until(self.steady_screen, "tty2's own text", 30, accept=lambda shot: shot == self.tty2)
        self.m.keys("ctrl-alt-f1")
        self.expect_page(h.page_of(UNSIGNED, False, 0), "the page back on /dev/fb0")
        self.escape_and_key(h.page_of(UNSIGNED, False, 0))
        self.expect_status(0)
        self.expect_silence()
        self.expect_restored()

    def test_another_master_taking_the_card_meanwhile(self):
        # As an X server started on another VT while the page is away.
        self.run_viewer("/data/a.raw")
        self.expect_page(h.page_of(UNSIGNED, False, 0), "first page")
        self.m.keys("ctrl-alt-f2")
        h.wait_until(self.steady_screen, "tty2", 30, accept=lambda shot: shot == self.tty2)
        self.m.sh("probe hold /dev/dri/card0 > /tmp/hold & sleep 0.5")
        self.assertEqual(self.m.sh("cat /tmp/hold")[1].strip(), "master")
        self.m.keys("ctrl-alt-f1")
        time.sleep(1)
        self.m.keys("esc")
        time.sleep(0.5)
        self.m.keys("spc")
        self.expect_status(0)
        self.expect_silence()
        self.expect_modes("kd=text vt=auto")
        # The console's picture comes back with the card.
        self.m.sh("killall probe; sleep 0.5")
        self.expect_restored()

    def test_a_user_outside_the_video_group_gets_half_blocks(self):
        self.m.sh("chown person /dev/tty1")
        self.run_viewer("/data/a.raw", as_user="p")
        # The terminal's picture: the console stays in text mode.
        def green(shot):
            rgb = shot[2] if shot else b""
            return any(rgb[i:i + 3] == b"\x00\xaa\x00" for i in range(0, len(rgb), 3))
        shot = h.wait_until(self.steady_screen, "the half-block picture", 60, accept=green)
        self.expect_modes("kd=text vt=auto")
        self.assertIsNotNone(h.first_difference(derived_screen(shot), h.page_of(UNSIGNED, False, 0).px))
        self.m.keys("esc")
        time.sleep(0.5)
        self.m.keys("spc")
        self.expect_status(0)
        self.expect_silence()
        self.expect_restored()

    def test_a_user_in_the_video_group_gets_the_card(self):
        self.m.sh("chown viewer /dev/tty1")
        self.run_viewer("/data/a.raw", as_user="v")
        self.expect_page(h.page_of(UNSIGNED, False, 0), "first page")
        self.expect_modes("kd=graphics vt=process")
        self.escape_and_key(h.page_of(UNSIGNED, False, 0))
        self.expect_status(0)
        self.expect_restored()


class Bochs(ConsoleTests, unittest.TestCase):
    card = "std"


class VirtioGpu(ConsoleTests, unittest.TestCase):
    card = "virtio"


if __name__ == "__main__":
    h.main()
