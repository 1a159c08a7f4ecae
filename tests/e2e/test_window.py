"""The real binary in a real X server: pages, keys, resizing and the exit."""

import os
import subprocess
import time
import unittest

import harness as h


class WindowTest(h.WindowTestCase):
    def open(self, path, *more):
        r = self.start(path, *more, env=self.x.env)
        r.find_window(self.x)
        return r

    def expect(self, run, screen, what):
        diff = run.wait_screen(self.x, screen)
        self.assertIsNone(diff, "%s (running: %s, stderr: %r)" % (what, run.alive(), run.errors()[-1500:]))

    def test_signed_pages_escape_and_the_last_key(self):
        data = h.noise(1920 * 3 + 500, seed=4)
        r = self.open(self.files.make("bell.sam", data))
        title = self.x.run("xdotool", "getwindowname", r.window).stdout.decode().strip()
        self.assertIn("bell.sam", title)
        self.assertIn("tirvel", title)
        self.expect(r, h.page_of(data, True, 0), "first page")
        # Not read as unsigned: the same bytes unshifted give another picture.
        got, _, _ = r.screen(self.x)
        self.assertIsNotNone(h.first_difference(got, h.page_of(data, False, 0).px))
        self.x.key("space")
        self.expect(r, h.page_of(data, True, 1), "second page")
        self.x.key("Escape")
        with_message = h.page_of(data, True, 1)
        with_message.text(h.MESSAGE)
        self.expect(r, with_message, "message over the second page")
        self.assertEqual(r.output(), h.MESSAGE)
        self.assertStillWaiting(r, 0.3)
        self.x.key("x")
        self.assertEnds(r)
        self.assertEqual(r.output(), h.MESSAGE)
        gone = self.x.run("xdotool", "search", "--pid", str(r.pid), check=False)
        self.assertEqual(gone.stdout.strip(), b"")

    def test_a_window_on_every_depth_of_display(self):
        # 30 bits (SDL has no window surface for its default visual), 16
        # bits, 8 bits (colour-map entries): the pages in the window, on
        # displays of fewer colours the nearest each has (exact here: the
        # EGA colours are all on a 16-bit display and in an 8-bit map).
        data = h.noise(1920 * 2 + 300, seed=21)
        path = self.files.make("depths.raw", data)
        for depth in (8, 16, 24, 30):
            with self.subTest(depth=depth):
                x = h.XServer(size="1024x768", depth=depth)
                self.addCleanup(x.close)
                # Every window mapped on the root, to see that a window made
                # again with another visual was never shown first.
                maps = subprocess.Popen(["xev", "-root", "-event", "substructure"], env=x.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                self.addCleanup(maps.kill)
                time.sleep(0.5)
                r = self.start(path, env=x.env)
                r.find_window(x)
                nearest = depth < 24
                diff = r.wait_screen(x, h.page_of(data, False, 0), nearest=nearest)
                self.assertIsNone(diff, "first page (stderr: %r)" % r.errors()[-500:])
                maps.terminate()
                mapped = [line for line in maps.communicate(timeout=10)[0].splitlines()
                          if line.startswith(b"MapNotify")]
                self.assertLessEqual(len(mapped), 1, "windows mapped before the page: %r" % mapped)
                x.key("space")
                self.assertIsNone(r.wait_screen(x, h.page_of(data, False, 1), nearest=nearest), "second page")
                x.key("Escape")
                with_message = h.page_of(data, False, 1)
                with_message.text(h.MESSAGE)
                self.assertIsNone(r.wait_screen(x, with_message, nearest=nearest), "the message")
                x.key("x")
                self.assertEnds(r)

    def test_end_of_file_mid_page_stays_until_a_key(self):
        data = h.noise(1920 + 1000, seed=9)
        r = self.open(self.files.make("tone.raw", data))
        self.expect(r, h.page_of(data, False, 0), "first page")
        self.x.key("Return")
        self.expect(r, h.page_of(data, False, 1), "partial page")
        self.assertStillWaiting(r, 0.3)
        self.expect(r, h.page_of(data, False, 1), "partial page, still")
        self.x.key("Return")
        self.assertEnds(r)
        self.assertEqual(r.output(), b"")

    def test_cursor_and_function_keys_count_twice(self):
        data = h.noise(1920 * 6, seed=2)
        r = self.open(self.files.make("keys.raw", data))
        self.expect(r, h.page_of(data, False, 0), "first page")
        self.x.key("Right")
        self.expect(r, h.page_of(data, False, 2), "a cursor key skips a page")
        self.x.key("F1")
        self.expect(r, h.page_of(data, False, 4), "so does a function key")
        self.x.key("shift")  # a modifier alone delivers nothing
        self.x.key("a")
        self.expect(r, h.page_of(data, False, 5), "a plain key shows the next page")

    def test_every_key_counts_on_every_layout(self):
        # Each key by its own symbol on that layout, which xdotool finds on the
        # physical key (no remapped spare keycode): the A key on ru, gr and il,
        # a dead key on fr; keys that type nothing give two codes, as the
        # cursor keys do, so they turn two pages.
        data = h.noise(1920 * 16, seed=12)
        r = self.open(self.files.make("layouts.raw", data))
        self.expect(r, h.page_of(data, False, 0), "first page")
        page = 0
        try:
            for layout, key, pages in (("ru", "Cyrillic_ef", 1), ("gr", "Greek_alpha", 1), ("il", "hebrew_shin", 1),
                                       ("fr", "dead_circumflex", 1), ("us", "Menu", 2), ("us", "Pause", 2),
                                       # Symbols the layout lacks: xdotool maps them
                                       # to a spare keycode, as an on-screen keyboard
                                       # does; they count as a space.
                                       ("us", "Cyrillic_ef", 1), ("us", "EuroSign", 1), ("ru", "a", 1)):
                self.x.run("setxkbmap", layout)
                self.x.key(key)
                page += pages
                self.expect(r, h.page_of(data, False, page), "%s on the %s layout turns one page" % (key, layout))
        finally:
            self.x.run("setxkbmap", "us")

    def test_every_pixel_exact_at_odd_window_sizes(self):
        data = h.noise(1920 * 2, seed=5)
        r = self.open(self.files.make("sizes.SAM", data))
        expected = h.page_of(data, True, 0)
        self.expect(r, expected, "first page")
        self.x.run("xdotool", "windowmove", r.window, "0", "0")
        for width, height in ((1001, 703), (700, 1000), (705, 529), (641, 481), (1280, 960), (640, 480)):
            self.x.run("xdotool", "windowsize", r.window, str(width), str(height))
            def shown():
                got, size, border_black = r.screen(self.x)
                return size, h.first_difference(got, expected.px), border_black
            h.wait_until(shown, "%dx%d: every pixel, black around" % (width, height), 20, poll=0.1,
                         accept=lambda s: s == ((width, height), None, True))

    def test_software_renderer_pixels_exact(self):
        data = h.noise(1920 * 2, seed=51)
        env = dict(self.x.env, SDL_RENDER_DRIVER="software")
        r = self.start(self.files.make("soft.sam", data), env=env)
        r.find_window(self.x)
        self.expect(r, h.page_of(data, True, 0), "first page, software renderer")
        self.x.run("xdotool", "windowmove", r.window, "0", "0")
        self.x.run("xdotool", "windowsize", r.window, "1001", "703")
        time.sleep(0.5)
        self.expect(r, h.page_of(data, True, 0), "1001 x 703, software renderer")
        self.x.key("Escape")
        self.x.key("Escape")
        self.assertEnds(r)

    def test_starts_no_other_program(self):
        # Where there is no session bus, nothing may go and start one (libdbus
        # would fork dbus-launch for SDL's input-method probe).
        trace = os.path.join(self.files.dir, "trace")
        env = dict(self.x.env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("XDG_RUNTIME_DIR", None)
        path = self.files.make("alone.raw", h.noise(100))
        r = self.start(path, env=env, command=["strace", "-f", "-e", "trace=execve,clone,fork,vfork", "-o", trace,
                                               h.TIRVEL, path])
        time.sleep(1.0)
        r.type(b"x")
        # Under strace the window's pid is strace's; a key goes on being sent
        # until the window that takes it has come, however slow the start.
        deadline = time.monotonic() + 60
        while r.alive() and time.monotonic() < deadline:
            self.x.key("x")
            try:
                r.wait(1)
            except subprocess.TimeoutExpired:
                pass
        r.wait(5)
        with open(trace) as f:
            lines = f.read().splitlines()
        execs = [line for line in lines if "execve(" in line]
        self.assertEqual(len(execs), 1, "\n".join(execs[:5]))

    def test_opens_at_1280_by_960(self):
        r = self.open(self.files.make("size.raw", h.noise(100)))
        _, size, _ = r.screen(self.x)
        self.assertEqual(size, (1280, 960))

    def test_key_flood_is_counted_and_worked_off(self):
        keys = 1000
        data = h.noise(1920 * (keys + 2), seed=6)
        r = self.open(self.files.make("flood.raw", data))
        self.expect(r, h.page_of(data, False, 0), "first page")
        self.x.run("xdotool", "key", "--delay", "0", *(["a"] * keys), timeout=60)
        sent = time.time()
        self.expect(r, h.page_of(data, False, keys), "page after %d keys" % keys)
        elapsed = time.time() - sent
        print("key flood: %d keys worked off %.3f s after the last was sent" % (keys, elapsed))
        self.assertLess(elapsed, 1.0)
        self.x.key("Escape")
        self.x.key("Escape")
        self.assertEnds(r)
        self.assertEqual(r.output(), h.MESSAGE)


class ResettingServerTest(h.TestCase):
    """The window on a server started by hand, which resets when its last
    client leaves: the run's first look at the server must not be what
    leaves it, as SDL connects."""

    RUNS = 10

    def test_the_window_comes_up_on_a_server_that_resets(self):
        h.require_tool("strace")
        data = h.noise(1920 * 2, seed=33)
        path = self.files.make("reset.raw", data)
        for run in range(self.RUNS):
            x = h.ResettingXServer()
            try:
                r = self.start(path, env=x.env)

                # Nothing of the test's connects before the viewer's window
                # shows: the screen is read from the server's file.
                def where():
                    if x.shows((0x00, 0xAA, 0x00)):
                        return "window"
                    if h.picture_entered(r.terminal_output()):
                        return "terminal"
                    return None if r.alive() else "ended"
                shown = h.wait_until(where, "run %d: the page shown anywhere" % run, 30.0, poll=0.1)
                self.assertEqual(shown, "window", "run %d: the page went to the %s (stderr: %r)"
                                 % (run, shown, r.errors()[-500:]))
                r.find_window(x)
                self.assertIsNone(r.wait_screen(x, h.page_of(data, False, 0)), "run %d: the first page" % run)
                x.key("Escape")
                x.key("Escape")
                self.assertEnds(r)
            finally:
                x.close()


if __name__ == "__main__":
    h.main()
