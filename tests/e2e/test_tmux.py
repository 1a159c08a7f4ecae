"""The exact picture inside tmux: kitty graphics and sixel through tmux's
passthrough, in a real kitty and a real xterm under Xvfb; half blocks when
the passthrough is off."""

import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import harness as h
import test_picture as pictures
import test_screens as screens


class Tmux:
    """A tmux server of its own inside a terminal emulator under Xvfb."""

    def __init__(self, test, x, terminal, passthrough, data, name, split=False):
        self.test, self.x = test, x
        self.folder = tempfile.mkdtemp(prefix="tirvel-tmux-")
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.socket = os.path.join(self.folder, "socket")
        conf = os.path.join(self.folder, "tmux.conf")
        with open(conf, "w") as f:
            # No wait after Escape: tmux would join it with the next key.
            f.write("set -g allow-passthrough %s\nset -g status off\nset -sg escape-time 0\n"
                    % ("on" if passthrough else "off"))
        path = test.files.make(name, data)
        self.status = os.path.join(self.folder, "status")
        viewer = "%s %s; echo $? > %s; sleep 30" % (shlex.quote(h.TIRVEL), shlex.quote(path),
                                                   shlex.quote(self.status))
        tmux = ["tmux", "-S", self.socket, "-f", conf, "new-session"]
        if split:
            tmux += ["sh -c 'sleep 60'", ";", "split-window", "-h", viewer]
        else:
            tmux += [viewer]
        env = dict(h.no_display_env(x.env), DISPLAY=x.display)
        env.pop("TMUX", None)
        inner = "env -u DISPLAY -u WAYLAND_DISPLAY " + " ".join(shlex.quote(a) for a in tmux)
        self.proc = subprocess.Popen(terminal + ["sh", "-c", inner], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        test.addCleanup(self.close)
        self.window = h.window_of_process(x, self.proc.pid)
        test.assertIsNotNone(self.window, "no terminal window")

    def capture(self):
        return h.capture_window(self.x, self.window)

    def wait_page(self, expected, timeout=20.0):
        end = time.time() + timeout
        diff = "no picture"
        while time.time() < end:
            try:
                width, height, rgb = self.capture()
            except subprocess.CalledProcessError:
                time.sleep(0.2)
                continue
            box = screens.find_picture(width, height, rgb)
            if box:
                diff = h.first_difference(pictures.sample(width, rgb, box), expected)
                if diff is None:
                    return None, box, width
            time.sleep(0.2)
        return diff, None, None

    def keys(self, *keys):
        self.x.run("xdotool", "windowfocus", self.window, check=False)
        for k in keys:
            self.x.run("xdotool", "key", k)
            time.sleep(0.3)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True, timeout=10)

    def status_after_exit(self, timeout=10):
        return h.status_from_file(self.status, timeout)

    def close(self):
        self.tmux("kill-server")
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def kitty_command(test, width=1300):
    cache = tempfile.mkdtemp(prefix="tirvel-kitty-")
    test.addCleanup(shutil.rmtree, cache, True)
    return ["env", "XDG_CACHE_HOME=" + cache, "XDG_CONFIG_HOME=" + cache, "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2",
            "kitty", "--config", "NONE", "-o", "initial_window_width=%d" % width, "-o", "initial_window_height=1000",
            "-o", "remember_window_size=no", "-e"]


# Cells of 8 x 16, which the viewer takes when the terminal does not say
# (this xterm does not answer the cell size query through tmux).
XTERM_SIXEL = ["xterm", "-ti", "vt340", "-geometry", "130x52", "-fn", "8x16", "-bg", "black", "-fg", "white",
               "+sb", "-e"]


class TmuxPassthroughTest(h.WindowTestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.XServer(size="1600x1300")

    def pages_through(self, terminal, name):
        data = h.noise(1920 * 2 + 10, seed=71)
        signed = name.lower().endswith("sam")
        t = Tmux(self, self.x, terminal, True, data, name)
        diff, box, _ = t.wait_page(h.page_of(data, signed, 0).px)
        self.assertIsNone(diff, "first page")
        t.keys("space")
        diff, _, _ = t.wait_page(h.page_of(data, signed, 1).px)
        self.assertIsNone(diff, "second page")
        t.keys("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")
        return t, box

    def test_kitty_graphics_through_tmux(self):
        t, box = self.pages_through(kitty_command(self), "kitty.sam")
        # Deleted on the way out: the pane shows no picture any more.
        time.sleep(0.5)
        width, height, rgb = t.capture()
        self.assertIsNone(screens.find_picture(width, height, rgb), "the picture was left behind")
        print("kitty in tmux: page %d x %d, every pixel matched; deleted at the end" % (box[2], box[3]))

    def test_sixel_through_tmux_in_xterm(self):
        _, box = self.pages_through(XTERM_SIXEL, "xterm.raw")
        print("xterm sixel in tmux: page %d x %d, every pixel matched" % (box[2], box[3]))

    def test_picture_stays_in_its_pane(self):
        data = h.noise(1920 * 2, seed=72)
        # Wide enough that the right-hand pane holds the whole 640 columns.
        t = Tmux(self, self.x, kitty_command(self, 1500), True, data, "split.raw", split=True)
        diff, box, width = t.wait_page(h.page_of(data, False, 0).px)
        self.assertIsNone(diff)
        self.assertGreaterEqual(box[0], width // 2 - 10, "the picture is not in the right-hand pane")
        self.assertLessEqual(box[0] + box[2], width)

    def test_passthrough_off_gives_half_blocks_and_no_stray_text(self):
        data = h.noise(1920 * 2, seed=73)
        t = Tmux(self, self.x, kitty_command(self), False, data, "off.raw")
        end = time.time() + 10
        text = ""
        while time.time() < end:
            text = t.tmux("capture-pane", "-p").stdout.decode("utf-8", "replace")
            if "\u2580" in text:
                break
            time.sleep(0.2)
        self.assertIn("\u2580", text, "no half blocks")
        for stray in ("tmux;", "Gi=31", "[16t", "AAAA"):
            self.assertNotIn(stray, text)
        t.keys("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")


if __name__ == "__main__":
    unittest.main(verbosity=2)
