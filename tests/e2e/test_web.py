"""The viewer on a web page, in a real browser: headless Chromium driven by
WebDriver, the page served from 127.0.0.1, the file chosen through the page's
own picker, keys sent as a user sends them, and the canvas read back and
compared pixel by pixel with the screens the window tests expect."""

import base64
import functools
import os
import re
import shutil
import socket
import socketserver
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness as h

SITE = os.path.abspath(os.environ.get("TIRVEL_WEB", os.path.join(h.TOP, "build-web")))


def require_site():
    if not os.path.exists(os.path.join(SITE, "tirvel.wasm")):
        raise AssertionError("no page in %s: scripts/web builds it" % SITE)


class WebPageTest(h.TestCase):
    @classmethod
    def setUpClass(cls):
        require_site()
        cls.server = h.serve(SITE)
        cls.url = "http://127.0.0.1:%d/" % cls.server.server_address[1]
        cls.profile = tempfile.mkdtemp(prefix="tirvel-chromium-")
        cls.driver = h.browser(profile=cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def open(self, query=""):
        self.driver.get_log("browser")  # what earlier pages logged is theirs
        self.driver.get(self.url + query)
        self.wait(lambda: self.js("return document.readyState") == "complete", "page not loaded")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, predicate, what, timeout=20.0):
        h.wait_until(predicate, what, timeout, poll=0.02)

    def choose(self, name, data):
        """A file chosen through the page's picker, as a user does."""
        path = self.files.make(name, data)
        frames = self.js("return window.tirvelFrames || 0")
        self.driver.find_element(By.ID, "file").send_keys(path)
        return frames

    def keys(self, *keys):
        chain = ActionChains(self.driver)
        for k in keys:
            chain.send_keys(k)
        chain.perform()

    def press_a(self, count):
        """count presses of A as fast as the browser takes key events."""
        for _ in range(count):
            self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": "keyDown", "key": "a", "code": "KeyA",
                                                                   "text": "a", "windowsVirtualKeyCode": 65})

    def canvas(self):
        width, height, data = self.js(h.CANVAS_RGB)
        return width, height, base64.b64decode(data)

    def screen(self):
        width, height, rgb = self.canvas()
        bx, by, bw, bh = h.box_of(width, height)
        return h.sample(width, rgb, (bx, by, bw, bh)), (width, height, rgb)

    def expect(self, expected, what, timeout=20.0):
        """Waits until every pixel of the canvas's box is the screen
        `expected` scaled as the viewer scales it, each direction enlarged or
        reduced (every line kept)."""
        h.wait_until(lambda: h.canvas_difference(self.driver, expected), what, timeout, accept=h.is_none)

    def settled_heap(self):
        """The page's JS heap after collections: the buffers of frames that
        were shown are freed a moment after the collection that finds them,
        later on a busy machine. Collected until it no longer falls (three
        readings in a row), for at most 20 s; the lowest reading."""
        lowest, steady = None, 0
        deadline = time.monotonic() + 20
        while steady < 3 and time.monotonic() < deadline:
            self.js("window.gc()")
            time.sleep(0.2)
            heap = self.js("window.gc(); return window.tirvelPageHeap()")
            if lowest is None or heap < lowest:
                lowest, steady = heap, 0
            else:
                steady += 1
        return lowest

    def console(self):
        return self.js("return document.getElementById('console').textContent")

    def exit_status(self):
        return self.js("return window.tirvelExit")

    def assertEnded(self):
        self.wait(lambda: self.exit_status() is not None, "the run did not end")
        self.assertEqual(self.exit_status(), 0)
        self.assertIn("ended with status 0", self.js("return document.getElementById('status').textContent"))

    # ------------------------------------------------------------ the tests

    def test_pages_signed_and_unsigned_through_the_picker(self):
        for name, signed in (("tone.raw", False), ("bell.SAM", True)):
            with self.subTest(name):
                self.open()
                data = h.noise(1920 * 2 + 700, seed=81)
                self.choose(name, data)
                self.expect(h.page_of(data, signed, 0), "first page")
                self.keys(Keys.SPACE)
                self.expect(h.page_of(data, signed, 1), "second page")
                self.keys("a")
                self.expect(h.page_of(data, signed, 2), "the partial last page")
                self.assertIsNone(self.exit_status())
                self.keys("a")
                self.assertEnded()
                self.assertEqual(self.console(), "")
                # Nothing failed to load (the icon neither), nothing thrown.
                self.assertEqual([e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"],
                                 [])

    def test_escape_message_and_its_two_keys(self):
        self.open()
        data = h.noise(1920 * 3, seed=82)
        self.choose("esc.raw", data)
        self.expect(h.page_of(data, False, 0), "first page")
        self.keys(Keys.ESCAPE)
        with_message = h.page_of(data, False, 0)
        with_message.text(h.MESSAGE)
        self.expect(with_message, "the message over the page")
        self.wait(lambda: "Press any key to exit." in self.console(), "no message in the console")
        time.sleep(0.3)
        self.assertIsNone(self.exit_status())
        self.keys("x")
        self.assertEnded()

    def test_cursor_key_counts_twice(self):
        self.open()
        data = h.noise(1920 * 4, seed=83)
        self.choose("keys.raw", data)
        self.expect(h.page_of(data, False, 0), "first page")
        self.keys(Keys.ARROW_RIGHT)
        self.expect(h.page_of(data, False, 2), "a cursor key skips a page")
        self.keys(Keys.F1)
        # Two keys more: past the last page, onto the one the data ends in.
        self.expect(h.page_of(data, False, 4), "a function key counts twice too")
        self.keys(Keys.SHIFT)  # a modifier alone is no key
        time.sleep(0.2)
        self.assertIsNone(self.exit_status())
        self.keys("q")
        self.assertEnded()

    def test_no_file_an_unopenable_file_and_an_empty_one(self):
        self.open()
        self.wait(lambda: h.USAGE.decode() in self.console(), "no usage text")
        time.sleep(0.2)
        self.assertIsNone(self.exit_status())
        self.keys("a")
        self.assertEnded()
        self.open("?file=examples/no-such-file.raw")
        time.sleep(0.5)
        self.assertIsNone(self.exit_status(), "a file that cannot be opened still waits for a key")
        self.assertEqual(self.console(), "")
        self.keys("a")
        self.assertEnded()
        self.open()
        self.choose("empty.raw", b"")
        empty = h.page(b"")
        self.expect(empty, "the first strip's lines of an empty file")
        self.keys("a")
        self.assertEnded()

    def test_a_file_that_stops_being_readable_ends_the_data(self):
        # Read a buffer at a time: once the first 64 KiB are paged, the next
        # read finds the file gone, which is the end of the data.
        self.open()
        data = h.noise(1920 * 40, seed=91)
        self.choose("vanishing.raw", data)
        self.expect(h.page_of(data, False, 0), "first page")
        os.remove(os.path.join(self.files.dir, "vanishing.raw"))
        last = (1 << 16) // 1920
        self.press_a(last)
        # The page's C library keeps 8 bytes of the 64 KiB buffer for ungetc,
        # so the data ends after 65,528 bytes, where a read of the file failed.
        self.expect(h.page_of(data[:(1 << 16) - 8], False, last), "the page the data ends in")
        time.sleep(0.3)
        self.assertIsNone(self.exit_status(), "the page stays until a key")
        self.assertNotIn("failed", self.js("return document.getElementById('status').textContent"))
        self.keys("a")
        self.assertEnded()

    def drop(self, path):
        """path dropped on the picture, as a file manager drops it."""
        rect = self.js("var r = document.getElementById('screen').getBoundingClientRect(); "
                       "return [r.left + r.width / 2, r.top + r.height / 2]")
        data = {"items": [], "files": [path], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.driver.execute_cdp_cmd("Input.dispatchDragEvent", {"type": kind, "x": rect[0], "y": rect[1],
                                                                   "data": data})

    def test_a_directory_picked_or_dropped_is_a_file_that_cannot_be_opened(self):
        folder = os.path.join(self.files.dir, "takes.raw")
        os.mkdir(folder)
        with open(os.path.join(folder, "inside.raw"), "wb") as f:
            f.write(h.noise(4000, seed=71))
        data = h.noise(1920 * 2, seed=72)
        for how in ("picked", "dropped"):
            with self.subTest(how):
                self.open()
                self.keys("a")
                self.assertEnded()
                # A file first, the one the label names; then the folder.
                if how == "picked":
                    self.choose("first.raw", data)
                else:
                    self.drop(self.files.make("first.raw", data))
                self.expect(h.page_of(data, False, 0), "the first file's page")
                label = self.js("return document.getElementById('screen').getAttribute('aria-label')")
                self.assertEqual(label, "the waveform of first.raw")
                if how == "picked":
                    self.driver.find_element(By.ID, "file").send_keys(folder)
                else:
                    self.drop(folder)
                self.wait(lambda: "takes.raw" in self.js("return document.getElementById('status').textContent"),
                          "the folder's run did not start")
                time.sleep(0.8)
                _, _, rgb = self.canvas()
                self.assertEqual(rgb.strip(b"\0"), b"", "the folder was drawn")
                self.assertIsNone(self.exit_status(), "a file that cannot be opened still waits for a key")
                self.assertEqual(self.js("return document.getElementById('screen').getAttribute('aria-label')"),
                                 label)
                self.keys("a")
                self.assertEnded()

    def test_keys_go_on_after_a_button_is_clicked(self):
        self.open()
        data = h.noise(1920 * 4, seed=73)
        self.choose("buttons.raw", data)
        self.expect(h.page_of(data, False, 0), "first page")
        ActionChains(self.driver).click(self.driver.find_element(By.ID, "next")).perform()
        self.expect(h.page_of(data, False, 1), "the page after the button")
        self.assertEqual(self.js("return document.activeElement.id"), "screen")
        self.keys("a")
        self.expect(h.page_of(data, False, 2), "the page after a key")
        ActionChains(self.driver).click(self.driver.find_element(By.ID, "escape")).perform()
        self.wait(lambda: "Press any key to exit." in self.console(), "no message after the Escape button")
        self.keys(Keys.ESCAPE)
        self.assertEnded()

    def test_the_picture_full_size_on_a_laptop(self):
        # The viewports of a browser's 1366 x 768 and 1280 x 720 windows
        # (its own bars take 143 px): the picture at least 640 x 480 in the
        # first; in both as large as one line of header leaves.
        for width, height in ((1366, 625), (1280, 577), (1920, 937)):
            with self.subTest(viewport=(width, height)):
                try:
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
                    self.open()
                    data = h.noise(1920 * 2, seed=74)
                    self.choose("laptop.raw", data)
                    self.expect(h.page_of(data, False, 0), "first page")
                    cw, ch, header = self.js(
                        "var c = document.getElementById('screen'); "
                        "return [c.width, c.height, document.querySelector('header').getBoundingClientRect().height]")
                    _, bw, bh = (None,) + tuple(h.box_of(cw, ch)[2:])
                    self.assertLessEqual(header, 32, "the header takes more than one line")
                    if width == 1366:
                        self.assertGreaterEqual((bw, bh), (640, 480))
                    # All the height but the header's line and the ring's room.
                    self.assertGreaterEqual(bh, height - header - 6)
                    self.assertTrue(self.js("var b = document.getElementById('next').getBoundingClientRect(); "
                                            "return b.bottom <= innerHeight && b.right <= innerWidth"),
                                    "the buttons are off the screen")
                finally:
                    self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_the_page_outline_and_the_focus_ring(self):
        self.open()
        self.assertEqual(self.js("return [...document.querySelectorAll('h1')].map(e => e.textContent)"),
                         ["tirvel"])
        self.assertEqual(self.js("return [...document.scripts].map(e => [e.getAttribute('src'), e.defer])"),
                         [["page.js", True]])
        # A laptop's 1366 x 768 window: the canvas wider than the picture.
        try:
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 1366, "height": 625, "deviceScaleFactor": 1, "mobile": False})
            self.open()
            data = h.noise(1920 * 2, seed=75)
            self.choose("ring.raw", data)
            self.expect(h.page_of(data, False, 0), "first page")
            # Tab away and back: the keyboard's focus on the picture shows a
            # ring around the picture itself, on none of its pixels.
            self.keys(Keys.TAB)
            self.wait(lambda: self.js("return document.activeElement.id") != "screen", "Tab kept the focus")
            ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
            self.wait(lambda: self.js("return document.activeElement.id") == "screen", "Shift+Tab did not come back")
            cleft, ctop, cw, ch = self.js("var c = document.getElementById('screen'); "
                                          "var r = c.getBoundingClientRect(); return [r.left, r.top, c.width, c.height]")
            bx, by, bw, bh = h.box_of(cw, ch)
            self.assertGreater(bx, 20, "the picture fills the canvas's width: no test of where the ring is")
            left, top = int(cleft) + bx, int(ctop) + by
            right, bottom = left + bw, top + bh
            _, _, pixel = h.decode_png_rgb(self.driver.get_screenshot_as_png())
            ring = (0x55, 0xFF, 0x55)
            mid_x, mid_y = (left + right) // 2, (top + bottom) // 2
            for name, outside, inside in (("left", (left - 1, mid_y), (left, mid_y)),
                                          ("right", (right, mid_y), (right - 1, mid_y)),
                                          ("top", (mid_x, top - 1), (mid_x, top)),
                                          ("bottom", (mid_x, bottom), (mid_x, bottom - 1))):
                with self.subTest(side=name):
                    self.assertEqual(pixel(*outside), ring, "no ring beside the picture")
                    self.assertNotEqual(pixel(*inside), ring, "the ring on the picture")
            self.assertNotEqual(pixel(int(cleft) - 1, mid_y), ring, "a ring around the whole canvas")
            self.expect(h.page_of(data, False, 0), "the picture under the ring")
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_the_last_page_stays_through_a_resize_after_the_end(self):
        self.open()
        data = h.noise(1920 + 700, seed=97)
        self.choose("short.raw", data)
        self.expect(h.page_of(data, False, 0), "first page")
        self.keys("a")
        last = h.page_of(data, False, 1)
        self.expect(last, "the partial last page")
        self.keys("a")
        self.assertEnded()
        try:
            for size in ((1200, 900), (1000, 800)):
                self.driver.set_window_size(*size)
                # The end's text takes room: the box may be smaller than
                # the screen in one direction, reduced as the viewer does it.
                self.expect(last, "the last page again at %d x %d" % size)
        finally:
            self.driver.set_window_size(1000, 900)

    def test_the_runs_text_leaves_the_picture_its_size(self):
        # The usage text, the status at the end and Escape's message take no
        # room from the picture; a small window still shows it.
        for width, height in ((1000, 800), (1280, 800), (300, 157)):
            with self.subTest(viewport=(width, height)):
                try:
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
                    self.open()
                    size = lambda: self.js("var c = document.getElementById('screen'); "  # noqa: E731
                                           "return [c.width, c.height]")
                    self.wait(lambda: h.USAGE.decode() in self.console(), "no usage text")
                    cold = size()
                    data = h.noise(1920 * 2, seed=93)
                    self.choose("sized.raw", data)
                    self.wait(lambda: (self.js("return window.tirvelFrames") or 0) > 0, "no first page")
                    self.assertEqual(size(), cold)
                    self.keys(Keys.ESCAPE)
                    self.wait(lambda: "Press any key to exit." in self.console(), "no message")
                    self.keys("a")
                    self.assertEnded()
                    self.assertEqual(size(), cold)
                    self.assertGreater(min(cold), 50, "no room for the picture")
                    self.assertGreaterEqual(cold[0] / cold[1], 0.5)
                finally:
                    self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_tab_leaves_the_picture_and_links_keep_their_keys(self):
        self.open()
        data = h.noise(1920 * 3, seed=92)
        self.choose("tabs.raw", data)
        self.expect(h.page_of(data, False, 0), "first page")
        self.assertEqual(self.js("return document.activeElement.id"), "screen")
        self.keys(Keys.TAB)
        self.wait(lambda: self.js("return document.activeElement.id") != "screen", "Tab kept the focus")
        self.keys(Keys.SHIFT + Keys.TAB)
        time.sleep(0.3)
        self.expect(h.page_of(data, False, 0), "a page turned by Tab")
        # Back on the picture, a key turns the page again.
        self.js("document.getElementById('screen').focus()")
        self.keys("a")
        self.expect(h.page_of(data, False, 1), "the next page")

    def test_the_same_file_again_is_a_fresh_run(self):
        self.open()
        data = h.noise(1920 * 3, seed=91)
        self.choose("again.raw", data)
        self.expect(h.page_of(data, False, 0), "first page")
        self.keys("a")
        self.expect(h.page_of(data, False, 1), "second page")
        self.choose("again.raw", data)
        self.expect(h.page_of(data, False, 0), "the first page of a fresh run")

    def test_file_links_by_their_path_only(self):
        with open(os.path.join(h.TOP, "examples", "bell.sam"), "rb") as f:
            bell = f.read()
        # Query and fragment are no part of the name: still a .sam, signed.
        self.open("?file=" + "examples/bell.sam%3Fv%3D2%23top")
        self.expect(h.page_of(bell, True, 0), "the example by its path, signed")
        # A directory without its slash: the server's listing is no file.
        self.open("?file=examples")
        time.sleep(0.8)
        self.assertIsNone(self.exit_status())
        _, (cw, ch, rgb) = self.screen()
        self.assertEqual(rgb.strip(b"\0"), b"", "the listing was drawn as samples")
        self.keys("a")
        self.assertEnded()

    def test_example_link_and_a_resize(self):
        self.open("?file=examples/sweep.raw")
        with open(os.path.join(h.TOP, "examples", "sweep.raw"), "rb") as f:
            data = f.read()
        self.expect(h.page_of(data, False, 0), "the example's first page")
        for width, height in ((1201, 903), (700, 900), (1000, 800), (1000, 900)):
            self.driver.set_window_size(width, height)
            self.expect(h.page_of(data, False, 0), "after a resize to %d x %d" % (width, height))
            _, (cw, ch, rgb) = self.screen()
            bx, by, bw, bh = h.box_of(cw, ch)
            self.assertEqual(rgb[:by * cw * 3].strip(b"\0"), b"", "not black above the picture")

    def test_a_thousand_keys_at_once(self):
        self.open()
        keys = 1000
        data = h.noise(1920 * (keys + 2), seed=84)
        self.choose("flood.raw", data)
        self.expect(h.page_of(data, False, 0), "first page")
        self.press_a(keys)
        sent = time.time()
        self.expect(h.page_of(data, False, keys), "the page after %d keys" % keys)
        elapsed = time.time() - sent
        print("web: %d keys worked off %.3f s after the last was sent" % (keys, elapsed))
        self.assertLess(elapsed, 1.0)

    def test_figures_weight_first_page_and_key_to_page(self):
        weight = sum(os.path.getsize(os.path.join(SITE, f))
                     for f in ("index.html", "page.js", "worker.js", "style.css", "tirvel.js", "tirvel.wasm"))
        self.open()
        data = h.noise(1920 * 60, seed=85)
        self.choose("timing.raw", data)
        self.expect(h.page_of(data, False, 0), "first page")
        first = self.js("return window.tirvelTiming.firstFrame")
        for n in range(1, 41):
            frames = self.js("return window.tirvelFrames")
            self.keys("a")
            self.wait(lambda: self.js("return window.tirvelFrames") > frames, "no frame after a key")
        times = self.js("return window.tirvelTiming.keyToFrame")
        print("web: page weight %d bytes; file chosen to first page %.1f ms; key to next page median %.1f ms"
              % (weight, first, statistics.median(times)))
        self.assertLessEqual(weight, 200 * 1024)
        # The targets are 100 ms and one frame; these bounds only catch a
        # page that has lost its way, on a machine busy with other tests.
        self.assertLess(first, 1000)
        self.assertLess(statistics.median(times), 100)

    def test_two_gib_file_pages_at_flat_memory(self):
        self.open()
        path = os.path.join(self.files.dir, "huge.raw")
        data = h.noise(1920 * 1100, seed=86)
        with open(path, "wb") as f:
            f.write(data)
            f.truncate(2 << 30)
        self.driver.find_element(By.ID, "file").send_keys(path)
        self.wait(lambda: (self.js("return window.tirvelFrames") or 0) > 0, "no first page")

        def memory():
            self.js("window.tirvelMemory = null; window.tirvelAskMemory();")
            self.wait(lambda: self.js("return window.tirvelMemory") is not None, "no memory figure")
            return self.js("return window.tirvelMemory")

        def page_on(count, total):
            self.press_a(count)
            # Until the worker has taken every key and its last page is shown;
            # frames still on their way are alive.
            self.wait(lambda: memory()["keysTaken"] == total, "keys not worked off", 60)
            self.wait(lambda: self.js("return performance.now() - window.tirvelLastFrame") > 300,
                      "pages kept coming", 30)

        page_on(20, 20)
        before = memory()
        # What stays after a collection: frames that were shown are garbage.
        page_before = self.settled_heap()
        page_on(1000, 1020)
        after = memory()
        page_after = self.settled_heap()
        print("web: 1,000 pages of a 2 GiB file: wasm memory %d -> %d bytes, page JS heap %d -> %d bytes"
              % (before["wasm"], after["wasm"], page_before, page_after))
        self.assertEqual(after["wasm"], before["wasm"])
        self.assertLessEqual(page_after - page_before, 1 << 20)
        self.expect(h.page_of(data, False, 1020), "the page after 1,020 keys")
        self.assertIsNone(self.exit_status())


def tap(driver, x, y):
    """A finger on the screen at (x, y) CSS pixels, and lifted."""
    driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
    driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})


class WebLinksTest(h.TestCase):
    """?file= links through a server that serves byte ranges, and through one
    that does not (Python's own)."""

    @classmethod
    def setUpClass(cls):
        require_site()
        # The site with a folder of files beside it, served both ways.
        cls.root = h.linked_site(SITE, tempfile.mkdtemp(prefix="tirvel-site-"))
        os.mkdir(os.path.join(cls.root, "files"))
        cls.ranged = h.serve(cls.root, ranges=True)
        cls.plain = h.serve(cls.root)
        cls.profile = tempfile.mkdtemp(prefix="tirvel-chromium-")
        cls.driver = h.browser(profile=cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.ranged.shutdown()
        cls.plain.shutdown()
        shutil.rmtree(cls.profile, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def url(self, server, query):
        return "http://127.0.0.1:%d/%s" % (server.server_address[1], query)

    def js(self, script):
        return self.driver.execute_script(script)

    def shows(self, expected, what, timeout=20.0):
        h.wait_until(lambda: h.canvas_difference(self.driver, expected), what, timeout, accept=h.is_none)

    def memory(self):
        self.js("window.tirvelMemory = null; window.tirvelAskMemory();")
        h.wait_until(lambda: self.js("return window.tirvelMemory"), "no memory figure", 20.0)
        return self.js("return window.tirvelMemory.wasm"), browser_rss(self.profile)

    def test_a_huge_link_at_once_and_at_flat_memory(self):
        # Through a server with ranges, each read a request of its own;
        # through one without, one request whose body is read as the viewer
        # reads. Either way the first page long before 2 GiB could come, and
        # the browser's memory flat while the server would send as fast as it
        # is read.
        for how, server, name, signed in (("by ranges", self.ranged, "huge.sam", True),
                                          ("without ranges", self.plain, "stream.raw", False)):
            with self.subTest(how):
                path = os.path.join(self.root, "files", name)
                data = h.noise(1920 * 30, seed=98)
                with open(path, "wb") as f:
                    f.write(data)
                    f.truncate(2 << 30)
                self.addCleanup(os.remove, path)
                self.driver.get(self.url(server, "?file=files/" + name))
                started = time.monotonic()
                self.shows(h.page_of(data, signed, 0), "the first page of a 2 GiB file " + how)
                first = time.monotonic() - started
                wasm_before, rss_before = self.memory()
                body = self.driver.find_element(By.TAG_NAME, "body")
                for n in range(1, 25):
                    body.send_keys("a")
                self.shows(h.page_of(data, signed, 24), "page 25 " + how)
                time.sleep(2.0)  # time enough for a reader that keeps everything to hold gigabytes
                wasm_after, rss_after = self.memory()
                print("web: first page of a 2 GiB file %s %.0f ms after loading the page; browser memory "
                      "%d -> %d MB" % (how, first * 1000, rss_before >> 20, rss_after >> 20))
                self.assertLess(first, 5.0, "the whole file was fetched first")
                self.assertEqual(wasm_after, wasm_before)
                self.assertLess(rss_after - rss_before, 256 << 20)
                self.assertIsNone(self.js("return window.tirvelExit"))

    def test_a_wrong_range_is_a_failing_read(self):
        # A server that answers every range from byte 0: the first read is
        # right, the next gets the wrong bytes, which end the data there.
        path = os.path.join(self.root, "files", "wrong.raw")
        data = h.noise(1920 * 40, seed=96)
        with open(path, "wb") as f:
            f.write(data)
        self.addCleanup(os.remove, path)
        server = h.serve(self.root, ranges="from zero")
        self.addCleanup(server.shutdown)
        self.driver.get(self.url(server, "?file=files/wrong.raw"))
        self.shows(h.page_of(data, False, 0), "the first page")
        body = self.driver.find_element(By.TAG_NAME, "body")
        read = (1 << 16) - 8  # the C library's first read: its buffer less what ungetc keeps
        last = read // 1920
        for n in range(last):
            body.send_keys("a")
        self.shows(h.page_of(data[:read], False, last), "the page the data ends in")
        time.sleep(0.3)
        self.assertIsNone(self.js("return window.tirvelExit"), "the page stays until a key")
        body.send_keys("a")
        h.wait_until(lambda: self.js("return window.tirvelExit") == 0, "the run did not end", 20.0)

    def test_a_directory_is_no_file_through_either_server(self):
        for server in (self.ranged, self.plain):
            self.driver.get(self.url(server, "?file=files"))
            time.sleep(0.8)
            width, height, data64 = self.js(h.CANVAS_RGB)
            self.assertEqual(base64.b64decode(data64).strip(b"\0"), b"")


class FaultyHandler(h.QuietHandler):
    """The site as Python serves it, and under /faulty/ files of a server
    that goes wrong: /faulty/KIND/NAME sends the server's `bodies[NAME]`
    misbehaving as KIND says:
      short - a length twice the body's, the body, then the connection closed;
      reset - a length ten times the body's, the body, then after
              `reset_after` seconds a reset;
      whole - Accept-Ranges advertised, and every range answered with 200
              and the whole body;
      endless - no length, no ranges: the body over and over for as long
              as it is read (at most a minute), the bytes sent counted in
              the server's `sent[NAME]`.
    Every socket operation is bounded in time."""

    def do_HEAD(self):
        self.faulty(False) or super().do_HEAD()

    def do_GET(self):
        self.faulty(True) or super().do_GET()

    def faulty(self, body):
        m = re.fullmatch(r"/faulty/(short|reset|whole|endless)/([\w.]+)", self.path)
        if not m:
            return False
        kind, name = m.groups()
        self.connection.settimeout(20)
        data = self.server.bodies.get(name, b"")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if kind in ("short", "reset"):
            self.send_header("Content-Length", str((2 if kind == "short" else 10) * len(data)))
        elif kind == "whole":
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if not body:
            return True
        try:
            if kind == "endless":
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    self.wfile.write(data)
                    self.server.sent[name] = self.server.sent.get(name, 0) + len(data)
                return True
            self.wfile.write(data)
            self.wfile.flush()
            if kind == "reset":
                time.sleep(self.server.reset_after)
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
        except OSError:
            pass
        return True


def socket_buffers_most():
    """The most a TCP connection's receive and send buffers on this machine
    may grow to, together (the last fields of tcp_rmem and tcp_wmem)."""
    total = 0
    for name in ("tcp_rmem", "tcp_wmem"):
        with open("/proc/sys/net/ipv4/" + name) as f:
            total += int(f.read().split()[-1])
    return total


def faulty_server(root):
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), functools.partial(FaultyHandler, directory=root))
    server.daemon_threads = True
    server.bodies = {}
    server.reset_after = 0
    server.sent = {}
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class WebFaultyServerTest(h.TestCase):
    """?file= links to a server that goes wrong: a body that fails (cut
    short, reset at once or later) shows what came and ends the data there;
    a 200 to a range is the stream."""

    @classmethod
    def setUpClass(cls):
        require_site()
        cls.root = h.linked_site(SITE, tempfile.mkdtemp(prefix="tirvel-site-"))
        cls.server = faulty_server(cls.root)
        cls.profile = tempfile.mkdtemp(prefix="tirvel-chromium-")
        cls.driver = h.browser(profile=cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.profile, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def js(self, script):
        return self.driver.execute_script(script)

    def shows(self, expected, what, timeout=20.0):
        h.wait_until(lambda: h.canvas_difference(self.driver, expected), what, timeout, accept=h.is_none)

    def open(self, kind, name):
        self.driver.get("http://127.0.0.1:%d/?file=faulty/%s/%s" % (self.server.server_address[1], kind, name))

    def test_the_pages_that_came_and_the_end_of_the_data(self):
        # The last page partial, then a key ends the run as at the end of a
        # file. A failure right behind the bytes is tried on a body that
        # comes in one read, which a fetch's stream read as the pages need it
        # loses whole (a reset 11 runs of 11, the short body 9 of 11). Not on
        # a longer one: Chromium hands a request's bytes over at most every
        # 50 ms and a failure drops what it had not handed over yet, so a
        # body of 4,540 bytes in two reads lost its last 618 bytes in half
        # the runs on two busy cores, whatever the page does.
        one_read, three_pages = 1920 + 700, 1920 * 2 + 700
        cases = [("short", "short.raw", False, 0, one_read), ("reset", "reset.raw", False, 0, one_read),
                 ("reset", "later.sam", True, 1.5, three_pages), ("whole", "whole.raw", False, 0, three_pages),
                 ("whole", "whole.sam", True, 0, three_pages)]
        for seed, (kind, name, signed, after, size) in enumerate(cases):
            with self.subTest(kind=kind, name=name):
                self.run_that_fails(kind, name, h.noise(size, seed=120 + seed), signed, after)

    def run_that_fails(self, kind, name, data, signed, after):
        self.server.bodies[name] = data
        self.server.reset_after = after
        self.open(kind, name)
        body = self.driver.find_element(By.TAG_NAME, "body")
        last = len(data) // 1920
        for page in range(last):
            self.shows(h.page_of(data, signed, page), "page %d" % (page + 1))
            body.send_keys("a")
        self.shows(h.page_of(data, signed, last), "the partial last page")
        time.sleep(0.3 + after)
        self.assertIsNone(self.js("return window.tirvelExit"), "the page stays until a key")
        self.assertNotIn("failed", self.js("return document.getElementById('status').textContent"))
        body.send_keys("a")
        h.wait_until(lambda: self.js("return window.tirvelExit") == 0, "the run did not end", 20.0)

    def test_a_body_without_end_is_read_as_the_pages_need_it(self):
        # What Chromium and the kernel take ahead of a page that never reads
        # the body, against what they take while the viewer shows its pages:
        # the viewer adds no more than its pages (a reader that took all it
        # could would add hundreds of MiB).
        data = h.noise(1 << 16, seed=131)
        self.server.bodies["endless.raw"] = self.server.bodies["unread.raw"] = data
        self.driver.get("http://127.0.0.1:%d/" % self.server.server_address[1])
        self.js("fetch('faulty/endless/unread.raw', {cache: 'no-store'}).then(function (r) { window.kept = r; })")
        time.sleep(3.0)
        alone = self.server.sent.get("unread.raw", 0)
        self.open("endless", "endless.raw")
        self.shows(h.page_of(data, False, 0), "the first page")
        body = self.driver.find_element(By.TAG_NAME, "body")
        for _ in range(4):
            body.send_keys("a")
        self.shows(h.page_of(data, False, 4), "the fifth page")
        time.sleep(3.0)
        viewer = self.server.sent.get("endless.raw", 0)
        print("web: a body without end: %d KiB taken ahead of a page that reads none, %d KiB with 5 pages shown"
              % (alone >> 10, viewer >> 10))
        # The kernel's buffers of one connection may grow to their most
        # while another's do not (seen: 31 MiB more on a busy machine).
        self.assertLess(viewer, alone + (16 << 20) + socket_buffers_most())
        self.assertIsNone(self.js("return window.tirvelExit"))


def browser_rss(profile):
    """The resident memory of every process of the browser that uses profile."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if b"--user-data-dir=" + profile.encode() not in f.read():
                    continue
            with open("/proc/%s/status" % pid) as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) * 1024
        except (OSError, StopIteration):
            pass
    return total


# Each text on the page: its colour with the opacities of it and its
# ancestors applied over the first background behind it, and that background.
TEXT_COLOURS = """
function rgba(s) { var m = s.match(/[\\d.]+/g).map(Number); return [m[0], m[1], m[2], m.length > 3 ? m[3] : 1]; }
var out = [];
var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walker.nextNode()) {
  var node = walker.currentNode, e = node.parentElement;
  if (!node.textContent.trim() || !e.getClientRects().length) { continue; }
  var style = getComputedStyle(e);
  if (style.visibility !== 'visible') { continue; }
  var alpha = 1, back = null;
  for (var a = e; a; a = a.parentElement) {
    var s = getComputedStyle(a);
    alpha *= Number(s.opacity);
    var b = rgba(s.backgroundColor);
    if (!back && b[3] > 0) { back = b; }
  }
  var c = rgba(style.color);
  out.push([e.id || e.tagName, node.textContent.trim().slice(0, 20), c, alpha * c[3], back || [0, 0, 0, 1]]);
}
return out;
"""


def luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


class WebContrastTest(h.TestCase):
    """Every text at 4.5:1 or more against what is behind it, with a mouse
    (a fine pointer that hovers: headless Chromium reports none unless told),
    with a finger, and as headless Chromium comes."""

    def test_every_text_has_contrast_in_every_pointer_mode(self):
        require_site()
        server = h.serve(SITE)
        self.addCleanup(server.shutdown)
        modes = {"mouse": ("--blink-settings=primaryPointerType=4,availablePointerTypes=4,"
                           "primaryHoverType=2,availableHoverTypes=2",),
                 "touch": ("--blink-settings=primaryPointerType=2,availablePointerTypes=2,"
                           "primaryHoverType=1,availableHoverTypes=1",),
                 "default": ()}
        for mode, arguments in modes.items():
            with self.subTest(mode):
                profile = tempfile.mkdtemp(prefix="tirvel-chromium-")
                self.addCleanup(shutil.rmtree, profile, True)
                driver = h.browser(profile=profile, arguments=arguments)
                self.addCleanup(driver.quit)
                driver.get("http://127.0.0.1:%d/" % server.server_address[1])
                h.wait_until(lambda: "syntax" in driver.execute_script(
                    "return document.getElementById('console').textContent"), "no usage text", 20.0)
                fine = driver.execute_script("return matchMedia('(pointer: fine)').matches")
                self.assertEqual(fine, mode == "mouse", "the pointer mode was not taken")
                texts = driver.execute_script(TEXT_COLOURS)
                seen = {t[0] for t in texts}
                self.assertTrue({"next", "escape", "H1", "help", "console", "A", "LABEL"} <= seen, seen)
                for where, text, colour, alpha, back in texts:
                    shown = [colour[i] * alpha + back[i] * (1 - alpha) for i in range(3)]
                    lighter, darker = sorted((luminance(shown), luminance(back[:3])), reverse=True)
                    ratio = (lighter + 0.05) / (darker + 0.05)
                    with self.subTest(mode=mode, text=text):
                        self.assertGreaterEqual(ratio, 4.5, "%s %r: %.2f:1" % (where, text, ratio))


class WebOfflineTest(h.TestCase):
    def test_installable_and_offline_after_one_visit(self):
        site = h.linked_site(SITE, tempfile.mkdtemp(prefix="tirvel-site-"))
        self.addCleanup(shutil.rmtree, site, True)
        server = h.serve(site)
        port = server.server_address[1]
        profile = tempfile.mkdtemp(prefix="tirvel-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        driver = h.browser(profile=profile)
        self.addCleanup(driver.quit)
        js = driver.execute_script
        driver.get("http://127.0.0.1:%d/" % port)
        h.wait_until(lambda: js("return !!navigator.serviceWorker.controller"), "no service worker in control", 30.0)
        # Chromium's own check of the manifest, its icons and the worker.
        errors = driver.execute_cdp_cmd("Page.getInstallabilityErrors", {})["installabilityErrors"]
        self.assertEqual(errors, [])
        server.shutdown()
        server.server_close()
        with open(os.path.join(h.TOP, "examples", "sweep.raw"), "rb") as f:
            sweep = f.read()
        # The server gone: a reload, and an example link.
        driver.get("http://127.0.0.1:%d/?file=examples/sweep.raw" % port)

        h.wait_until(lambda: h.canvas_difference(driver, h.page_of(sweep, False, 0)), "the example offline", 20.0,
                     accept=h.is_none)


class WebPageOnOtherScreensTest(h.TestCase):
    """The page at other display scalings and on a phone: each a browser of
    its own, the page's screenshot compared with the expected screen."""

    @classmethod
    def setUpClass(cls):
        require_site()
        cls.server = h.serve(SITE)
        cls.url = "http://127.0.0.1:%d/" % cls.server.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    def page(self, query="", **browser):
        profile = tempfile.mkdtemp(prefix="tirvel-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        driver = h.browser(profile=profile, **browser)
        self.addCleanup(driver.quit)
        driver.get(self.url + query)
        h.wait_until(lambda: driver.execute_script("return document.readyState") == "complete", "no page", 20.0)
        return driver

    def choose(self, driver, name, data):
        driver.find_element(By.ID, "file").send_keys(self.files.make(name, data))

    def shown(self, driver):
        """The picture as the screenshot shows it, mapped back to the 640 x
        350 screen, and how many of the canvas's pixels the screenshot shows
        otherwise than the canvas holds them (resampling by the browser)."""
        ratio, left, top, width, height = driver.execute_script(
            "var r = document.getElementById('screen').getBoundingClientRect();"
            "var c = document.getElementById('screen');"
            "return [window.devicePixelRatio, r.left, r.top, c.width, c.height];")
        cw, ch, rgb = (lambda w, h_, d: (w, h_, base64.b64decode(d)))(*driver.execute_script(h.CANVAS_RGB))
        png = driver.get_screenshot_as_png()
        ppm = subprocess.run([h.CONVERT, "png:-", "ppm:-"], input=png, capture_output=True, check=True).stdout
        sw, _, shot = h.read_ppm(ppm)
        x0, y0 = round(left * ratio), round(top * ratio)
        wrong = 0
        region = bytearray()
        for y in range(ch):
            row = shot[((y0 + y) * sw + x0) * 3:((y0 + y) * sw + x0 + cw) * 3]
            region += row
            if row != rgb[y * cw * 3:(y + 1) * cw * 3]:
                wrong += sum(1 for i in range(0, len(row), 3) if row[i:i + 3] != rgb[y * cw * 3 + i:y * cw * 3 + i + 3])
        return cw, ch, bytes(region), wrong

    def expect_shown(self, driver, expected, what):
        """Waits until the screenshot shows the canvas's pixels unchanged, and
        they are the screen `expected`, scaled as the viewer scales it (each
        direction enlarged or reduced, every line kept)."""
        def difference():
            cw, ch, region, wrong = self.shown(driver)
            if wrong:
                return "%d pixels resampled by the browser" % wrong
            return h.reduced_difference(cw, region, h.box_of(cw, ch), expected)
        h.wait_until(difference, what, 20.0, accept=h.is_none)

    def test_exact_at_each_display_scaling(self):
        data = h.noise(1920 * 2, seed=95)
        # Window sizes where the page's box is no whole number of device
        # pixels at these ratios.
        cases = [("1.25", 900, 701), ("1.25", 1000, 733), ("1.5", 1000, 733), ("1.75", 1100, 777),
                 ("2", 1000, 733), ("2.25", 1000, 733), ("3", 1000, 733)]
        for ratio, width, height in cases:
            with self.subTest(ratio=ratio, window=(width, height)):
                driver = self.page(width=width, height=height, arguments=["--force-device-scale-factor=" + ratio])
                self.assertAlmostEqual(driver.execute_script("return window.devicePixelRatio"), float(ratio))
                self.choose(driver, "scaled.raw", data)
                self.expect_shown(driver, h.page_of(data, False, 0), "the first page, whole device pixels")
                driver.quit()

    def test_a_phone_pages_by_taps_and_ends_by_its_buttons(self):
        driver = self.page(phone={"deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 3, "touch": True}})
        data = h.noise(1920 * 3, seed=96)
        self.choose(driver, "phone.raw", data)
        self.expect_shown(driver, h.page_of(data, False, 0), "the first page on the phone")
        for size in driver.execute_script(
                "return Array.from(document.querySelectorAll('#buttons button'))"
                ".map(function (b) { var r = b.getBoundingClientRect(); return [r.width, r.height]; })"):
            self.assertGreaterEqual(min(size), 44, "a button too small for a finger")
        x, y = driver.execute_script("var r = document.getElementById('screen').getBoundingClientRect();"
                                     "return [r.left + r.width / 2, r.top + r.height / 2];")
        tap(driver, x, y)
        self.expect_shown(driver, h.page_of(data, False, 1), "the page a tap turned to")
        bx, by = driver.execute_script("var r = document.getElementById('escape').getBoundingClientRect();"
                                       "return [r.left + r.width / 2, r.top + r.height / 2];")
        tap(driver, bx, by)
        h.wait_until(lambda: "Press any key to exit." in driver.execute_script(
            "return document.getElementById('console').textContent"), "Escape's message", 20.0)
        tap(driver, x, y)
        h.wait_until(lambda: driver.execute_script("return window.tirvelExit") == 0, "the run did not end", 20.0)

    def test_a_small_phone_at_load_fits_and_shows_no_ring(self):
        # A link opened on a 360 x 800 phone: the header takes several
        # lines; the page still fits the screen, and the picture, which has
        # the keys, shows no ring (no keyboard was used).
        with open(os.path.join(h.TOP, "examples", "bell.sam"), "rb") as f:
            bell = f.read()
        driver = self.page("?file=examples/bell.sam",
                           phone={"deviceMetrics": {"width": 360, "height": 800, "pixelRatio": 3, "touch": True}})
        self.expect_shown(driver, h.page_of(bell, True, 0), "the example's first page on the phone")
        self.assertEqual(driver.execute_script("return document.activeElement.id"), "screen")
        inner, page_height, bottom = driver.execute_script(
            "return [innerHeight, document.documentElement.scrollHeight, "
            "document.getElementById('console').getBoundingClientRect().bottom]")
        self.assertLessEqual(page_height, inner, "the page is taller than the screen")
        self.assertLessEqual(bottom, inner, "the console is below the screen")
        ratio, cleft, ctop, cw, ch = driver.execute_script(
            "var c = document.getElementById('screen'); var r = c.getBoundingClientRect(); "
            "return [devicePixelRatio, r.left, r.top, c.width, c.height]")
        bx, by, bw, bh = h.box_of(cw, ch)
        _, _, pixel = h.decode_png_rgb(driver.get_screenshot_as_png())
        x0, y0 = round(cleft * ratio) + bx, round(ctop * ratio) + by
        around = [(x0 - 2, y0 + bh // 2), (x0 + bw + 1, y0 + bh // 2), (x0 + bw // 2, y0 - 2),
                  (x0 + bw // 2, y0 + bh + 1), (round(cleft * ratio) - 2, y0 + bh // 2)]
        self.assertEqual([pixel(x, y) for x, y in around if pixel(x, y) == (0x55, 0xFF, 0x55)], [],
                         "a focus ring on a phone without a keyboard")


if __name__ == "__main__":
    problem = h.browser_problem()
    if problem:
        print(problem)
        sys.exit(1)
    h.main()
