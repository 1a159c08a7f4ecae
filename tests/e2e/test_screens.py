"""The picture in real terminals and on a real Wayland compositor, captured
and compared pixel by pixel: kitty started cold, mlterm, xterm with 16
colours, foot and the SDL window under weston, and weston without a seat."""

import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import harness as h

# xterm's 16 colours set to the EGA ones, as the Linux console has them.
EGA_XTERM_COLOURS = []
for ansi, ega in enumerate((0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15)):
    EGA_XTERM_COLOURS += ["-xrm", "XTerm*color%d: #%06x" % (ansi, h.PALETTE[ega])]


XTERM_FONT = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1"
XTERM_CELL = (6, 13)




class RealTerminalTest(h.WindowTestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.XServer(size="1600x1200")

    def check_two_pages(self, command, name, env=None):
        data = h.noise(1920 * 2 + 10, seed=61)
        signed = name.lower().endswith("sam")
        t = h.TerminalWindow(self, self.x, command, data, name, env)
        box = t.wait_page(h.page_of(data, signed, 0).px, "first page")
        t.key("space")
        t.wait_page(h.page_of(data, signed, 1).px, "second page")
        t.key("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")
        print("%s: page %d x %d, every pixel matched" % (command[0], box[2], box[3]))
        return box

    def test_kitty_started_cold(self):
        cache = tempfile.mkdtemp(prefix="tirvel-kitty-")
        self.addCleanup(shutil.rmtree, cache, True)
        env = dict(self.x.env, XDG_CACHE_HOME=cache, MESA_SHADER_CACHE_DISABLE="true", LIBGL_ALWAYS_SOFTWARE="1", LP_NUM_THREADS="2",
                   XDG_CONFIG_HOME=cache)
        self.check_two_pages(["kitty", "--config", "NONE", "-o", "initial_window_width=1300",
                              "-o", "initial_window_height=1000", "-o", "remember_window_size=no", "-e"],
                             "kitty.sam", env)

    def test_xterm_sixel_as_large_as_it_says(self):
        # Allowed 2000 x 2000, xterm answers the limit as its window cuts it:
        # the picture is wider than the 1000 px of xterm's default.
        box = self.check_two_pages(["xterm", "-ti", "vt340", "-xrm", "XTerm*maxGraphicSize: 2000x2000",
                                    "-fn", XTERM_FONT, "-geometry", "250x82", "-bg", "black", "-fg", "white",
                                    "+sb", "-e"], "xterm.raw")
        self.assertGreater(box[2], 1000)

    def test_eterm_gets_coloured_spaces(self):
        """Eterm has no UTF-8 glyphs (a half block shows as "â" and a box):
        the page comes as coloured spaces, one colour a cell, so every line
        of the page is a solid band of cells across the picture."""
        path = self.files.make("eterm.raw", h.STRAIGHT_LINES)
        status = os.path.join(self.files.dir, "status")
        inner = "env -u DISPLAY %s %s; echo $? > %s" % (shlex.quote(h.TIRVEL), shlex.quote(path),
                                                       shlex.quote(status))
        eterm = h.EtermWindow(self, self.x, inner)
        eterm.wait_coloured_spaces("the lines as bands of cells")
        eterm.keys("Escape", "q")
        self.assertEqual(h.status_from_file(status), "0")

    def test_eterm_inside_screen_named_by_hand(self):
        """GNU screen says nothing of the terminal outside it (its TERM
        names screen): there Eterm gets half blocks it cannot draw, unless
        the user names it, TERM=Eterm, and gets the coloured spaces."""
        h.require_tool("screen")
        path = self.files.make("eterm.raw", h.STRAIGHT_LINES)
        status = os.path.join(self.files.dir, "status")
        screen_dir = tempfile.mkdtemp(prefix="tirvel-screens-")
        self.addCleanup(shutil.rmtree, screen_dir, True)
        name = "tirvel-eterm-%d" % os.getpid()
        env = dict(self.x.env, SCREENDIR=screen_dir)
        env.pop("STY", None)
        self.addCleanup(subprocess.run, ["screen", "-S", name, "-X", "quit"], env=env, capture_output=True)
        viewer = "TERM=Eterm %s %s; echo $? > %s; sleep 30" % (shlex.quote(h.TIRVEL), shlex.quote(path),
                                                              shlex.quote(status))
        inner = "env -u DISPLAY screen -c /dev/null -S %s sh -c %s" % (name, shlex.quote(viewer))
        eterm = h.EtermWindow(self, self.x, inner, env=env)
        eterm.wait_coloured_spaces("the lines as bands of cells through screen")
        eterm.keys("Escape")
        time.sleep(1.0)  # screen holds an Escape for a moment, for a sequence
        eterm.keys("q")
        self.assertEqual(h.status_from_file(status), "0")

    def test_xterm_sixel_grows_with_its_window(self):
        """xterm answers its largest sixel picture as its window cuts it: a
        window enlarged after the start gets a picture as large as the new
        window allows, not the one of the start."""
        data = h.noise(1920 + 10, seed=68)
        t = h.TerminalWindow(self, self.x, ["xterm", "-ti", "vt340", "-fn", XTERM_FONT, "-geometry", "80x24",
                                            "-bg", "black", "-fg", "white", "+sb", "-e"], data, "grow.raw")
        expected = h.page_of(data, False, 0).px
        # 80 x 24 cells of 6 x 13: 416 x 312, smaller than the screen.
        small, _ = h.wait_picture(t.capture, expected, "the first page", reduced=True)
        grown = h.wait_grown_picture(self.x, t.window, t.capture, expected, small, (1000, 700),
                                     "the picture as large as the enlarged window allows")
        # The 4:3 box of the window's rows above the message row.
        self.assertGreater(grown[3], 600)
        t.key("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")
        print("xterm sixel: %d x %d at 80 x 24, %d x %d after the window grew to 1000 x 700"
              % (small[2], small[3], grown[2], grown[3]))

    def test_mlterm_sixel(self):
        h.require_tool("mlterm", h.release_packages("mlterm"))
        self.check_two_pages(["mlterm", "-g", "150x55", "-b", "black", "-f", "white", "-e"], "mlterm.raw")

    def test_rxvt_unicode_leaves_a_clean_screen(self):
        """rxvt-unicode prints a string sequence it does not know as text: the
        query goes to the alternate screen, under the picture, so after the
        run the prompt stands alone on the screen."""
        data = h.noise(1920 + 10, seed=65)
        t = h.TerminalWindow(self, self.x, ["urxvt", "-fn", "fixed", "-geometry", "80x24", "-bg", "black",
                                            "-fg", "white", "+sb", "-e"], data, "urxvt.raw",
                             prompt="P$ ")
        t.wait_lit("the half blocks", lambda lit: len(lit) > 10000)
        t.key("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")
        # Only "P$ " and the cursor after it, at the top left: fixed is 6 x 13.
        lit = t.wait_lit("the prompt alone", lambda lit: lit and max(y for _, y in lit) < 16)
        self.assertLess(max(x for x, _ in lit), 4 * 6 + 4, "text beside the prompt: %r" % sorted(lit)[-5:])

    def test_mlterm_covers_whole_cells(self):
        """On a white background: the cells the picture covers only in part
        would show white beside and below it, if the sixel did not cover
        them whole. The cells around the picture are true black."""
        h.require_tool("mlterm", h.release_packages("mlterm"))
        data = h.noise(1920 * 2 + 10, seed=66)
        t = h.TerminalWindow(self, self.x, ["mlterm", "-g", "140x36", "-w", "13", "-b", "white", "-f", "black",
                                            "-e"], data, "partial.raw")
        box = t.wait_page(h.page_of(data, False, 0).px, "first page")
        width, height, rgb = t.capture()
        bx, by, bw, bh = box
        # Up to a cell's width to the right and a cell's height below the
        # picture (cells of 13 px fonts are at most 13 x 26 here), within
        # the cells: mlterm's margin, as wide as the picture's distance from
        # the window's top, has the background colour.
        for y in range(by, min(height - by, by + bh + 26)):
            for x in range(bx, min(width - by, bx + bw + 13)):
                if y < by + bh and x < bx + bw:
                    continue
                p = (y * width + x) * 3
                self.assertEqual(rgb[p:p + 3], b"\0\0\0", "not black at (%d, %d) beside the picture" % (x, y))
        t.key("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")

    def test_kitty_never_shows_a_frame_without_the_picture(self):
        """Screenshots as fast as they come while 30 pages go by: the top
        guide line, which every page has, is in each of them, and each page
        is exact. (A screenshot takes longer than kitty shows a frame, so this
        sees a gap only by chance; the order of the bytes that rules gaps out
        is checked byte for byte in the scripted kitty test.)"""
        pages = 30
        data = h.noise(1920 * (pages + 2), seed=67)
        cache = tempfile.mkdtemp(prefix="tirvel-kitty-")
        self.addCleanup(shutil.rmtree, cache, True)
        env = dict(self.x.env, XDG_CACHE_HOME=cache, XDG_CONFIG_HOME=cache, LIBGL_ALWAYS_SOFTWARE="1",
                   LP_NUM_THREADS="2")
        t = h.TerminalWindow(self, self.x, ["kitty", "--config", "NONE", "-o", "initial_window_width=1400",
                                            "-o", "initial_window_height=900", "-o", "remember_window_size=no",
                                            "-e"], data, "flicker.raw", env)
        bx, by, bw, _ = t.wait_page(h.page_of(data, False, 0).px, "first page")
        self.x.run("xdotool", "windowfocus", t.window, check=False)
        shots = 0
        for page in range(1, pages + 1):
            self.x.run("xdotool", "key", "space")
            # Until this page is there, every capture still shows a page.
            expected = h.page_of(data, False, page).px
            for _ in range(100):
                width, height, rgb = t.capture()
                shots += 1
                row = rgb[by * width * 3:(by + 1) * width * 3]
                grey = sum(h.near_palette(tuple(row[(bx + i) * 3:(bx + i) * 3 + 3])) == 7
                           for i in range(0, bw, max(1, bw // 64)))
                self.assertGreater(grey, 32, "page %d: a frame without the picture" % page)
                if h.first_difference(h.sample(width, rgb, (bx, by, bw, bw * 3 // 4)), expected) is None:
                    break
            else:
                self.fail("page %d never shown" % page)
        t.key("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")
        print("kitty: %d pages, %d screenshots between them, none without the picture" % (pages, shots))

    def test_xterm_sixteen_colours(self):
        """Half blocks in the 16 ANSI colours, which are the EGA ones here:
        each cell's halves match the page reduced as the viewer reduces it."""
        data = h.noise(1920 + 10, seed=62)
        command = ["xterm", "-u8", "-geometry", "100x40", "-bg", "black", "-fg", "white", "+sb", "-tn", "xterm",
                   "-fn", XTERM_FONT] + EGA_XTERM_COLOURS + ["-e"]
        t = h.TerminalWindow(self, self.x, command, data, "plain.raw",
                             dict(self.x.env, COLORTERM="", LANG="C.UTF-8"))
        expected = h.page_of(data, False, 0)
        h.wait_until(lambda: half_blocks_differ(*t.capture(), expected), "the half blocks in xterm", 30, poll=0.2,
                     accept=h.is_none)
        t.key("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")


    def test_black_around_the_picture_inside_screen_on_a_white_terminal(self):
        """GNU screen leaves back-colour erase off: the cells around the
        half blocks are black all the same, in an xterm whose background is
        white."""
        h.require_tool("screen")
        data = h.noise(1920 + 10, seed=63)
        screen_dir = tempfile.mkdtemp(prefix="tirvel-screens-")
        self.addCleanup(shutil.rmtree, screen_dir, True)
        name = "tirvel-bce-%d" % os.getpid()
        env = dict(self.x.env, COLORTERM="", LANG="C.UTF-8", SCREENDIR=screen_dir)
        env.pop("STY", None)
        command = ["xterm", "-u8", "-geometry", "100x24", "-bg", "white", "-fg", "black", "+sb", "-tn", "xterm",
                   "-fn", XTERM_FONT] + EGA_XTERM_COLOURS + ["-e", "screen", "-c", "/dev/null", "-S", name]
        t = h.TerminalWindow(self, self.x, command, data, "plain.raw", env)
        self.addCleanup(subprocess.run, ["screen", "-S", name, "-X", "quit"], env=env, capture_output=True)
        cell_w, cell_h = XTERM_CELL

        def surround():
            width, height, rgb = t.capture()
            border = (width - 100 * cell_w) // 2
            # 23 rows for the picture of 66 columns, centred: 17 columns of
            # surround at each side, and the cells of rows 1 to 23 there.
            colours = set()
            for row in range(23):
                for column in list(range(0, 16)) + list(range(84, 100)):
                    x = border + column * cell_w + cell_w // 2
                    y = border + row * cell_h + cell_h // 2
                    colours.add(h.near_palette(tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3])))
            picture = any(rgb[i:i + 3] == bytes((0, 0xAA, 0)) for i in range(0, len(rgb), 3))
            return picture, colours
        h.wait_until(surround, "black cells around the picture inside screen", 30, poll=0.3,
                     accept=lambda s: s[0] and s[1] == {0}, errors=(subprocess.CalledProcessError,))
        t.key("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")


def half_blocks_differ(width, height, rgb, expected):
    """Compares each cell's top and bottom colour in an xterm capture (cells
    of XTERM_CELL, inside xterm's border) with the page reduced as the viewer
    reduces it."""
    cell_w, cell_h = XTERM_CELL
    border = (width - 100 * cell_w) // 2
    if not rgb.strip(b"\0"):
        return "no picture"
    # 100 x 40 cells, one row kept for text: the 4:3 box is 100 columns wide
    # and the whole number of rows nearest to 3/4 of its width.
    rows = round(100 * cell_w * 3 / 4 / cell_h)
    halves = h.reduce_page(expected, 100, rows * 2)
    for r in range(rows):
        for c in range(100):
            for half, dy in ((0, 2), (1, cell_h - 3)):
                x = border + c * cell_w + cell_w // 2
                y = border + r * cell_h + dy
                got = h.near_palette(tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]))
                want = halves[2 * r + half][c]
                if got != want:
                    return "cell (%d, %d) %s half is %d, expected %d" % (c, r, ("top", "bottom")[half], got, want)
    return None


class WaylandTest(h.TestCase):
    def test_window_on_wayland_with_a_title_bar(self):
        x = h.XServer(size="1600x1300")
        self.addCleanup(x.close)
        w = h.Weston(self, x)
        data = h.noise(1920 * 2, seed=63)
        r = self.start(self.files.make("wayland.raw", data), env=w.env)
        expected = h.page_of(data, False, 0).px
        time.sleep(2)  # a screenshot while the window maps can catch it half drawn
        box, shot = w.wait_picture(self.files.dir, expected, "the window on weston")
        width, height, rgb = shot
        # A title bar above the window: one colour along its left end (the
        # desktop's wallpaper has a pattern), and not the picture's black.
        bx, by, bw, bh = box
        y = by - 12
        bar = {rgb[(y * width + bx + i) * 3:(y * width + bx + i) * 3 + 3] for i in range(2, 60)}
        self.assertEqual(len(bar), 1, "no title bar above the window")
        self.assertNotIn(b"\0\0\0", bar)
        r.close()

    def test_foot_sixel_on_wayland(self):
        x = h.XServer(size="1600x1300")
        self.addCleanup(x.close)
        w = h.Weston(self, x)
        data = h.noise(1920 * 2, seed=64)
        path = self.files.make("foot.sam", data)
        status = os.path.join(self.files.dir, "status")
        # Inside foot, as over ssh: no desktop for a window, the picture in foot.
        inner = "env -u WAYLAND_DISPLAY -u DISPLAY %s %s; echo $? > %s" % (shlex.quote(h.TIRVEL), shlex.quote(path),
                                                                         shlex.quote(status))
        foot = subprocess.Popen(["foot", "--config=/dev/null", "-W", "150x55", "sh", "-c", inner],
                                env=dict(w.env, TERM="foot"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: foot.poll() is None and foot.kill())
        w.wait_picture(self.files.dir, h.page_of(data, True, 0).px, "the sixel page in foot")

    def test_headless_compositor_without_a_seat(self):
        w = h.Weston(self, headless=True)
        path = self.files.make("headless.raw", h.noise(1920 * 2 + 1))
        p = subprocess.run([h.TIRVEL, path], input=b"ab", capture_output=True, env=w.env, timeout=10,
                           start_new_session=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, b"")


if __name__ == "__main__":
    h.main()
