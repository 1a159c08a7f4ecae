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

    def wait_page(self, expected, what="the page", timeout=30.0):
        """The picture's box and the capture's width once it shows expected."""
        box, shot = h.wait_picture(self.capture, expected, what, timeout)
        return box, shot[0]

    def keys(self, *keys):
        self.x.run("xdotool", "windowfocus", self.window, check=False)
        for k in keys:
            self.x.run("xdotool", "key", k)
            time.sleep(0.3)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True, timeout=10)

    def status_after_exit(self, timeout=20):
        return h.status_from_file(self.status, timeout)

    def close(self):
        self.tmux("kill-server")
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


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
        box, _ = t.wait_page(h.page_of(data, signed, 0).px, "first page")
        t.keys("space")
        t.wait_page(h.page_of(data, signed, 1).px, "second page")
        t.keys("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")
        return t, box

    def test_kitty_graphics_through_tmux(self):
        t, box = self.pages_through(h.kitty_command(self), "kitty.sam")
        # Deleted on the way out: the pane shows no picture any more.
        time.sleep(0.5)
        width, height, rgb = t.capture()
        self.assertIsNone(h.find_picture(width, height, rgb), "the picture was left behind")
        print("kitty in tmux: page %d x %d, every pixel matched; deleted at the end" % (box[2], box[3]))

    def test_sixel_through_tmux_in_xterm(self):
        _, box = self.pages_through(XTERM_SIXEL, "xterm.raw")
        print("xterm sixel in tmux: page %d x %d, every pixel matched" % (box[2], box[3]))

    def test_picture_stays_in_its_pane(self):
        data = h.noise(1920 * 2, seed=72)
        # Wide enough that the right-hand pane holds the whole 640 columns.
        t = Tmux(self, self.x, h.kitty_command(self, 1500), True, data, "split.raw", split=True)
        box, width = t.wait_page(h.page_of(data, False, 0).px)
        self.assertGreaterEqual(box[0], width // 2 - 10, "the picture is not in the right-hand pane")
        self.assertLessEqual(box[0] + box[2], width)

    def test_passthrough_off_gives_half_blocks_and_no_stray_text(self):
        data = h.noise(1920 * 2, seed=73)
        t = Tmux(self, self.x, h.kitty_command(self), False, data, "off.raw")
        text = h.wait_until(lambda: t.tmux("capture-pane", "-p").stdout.decode("utf-8", "replace"),
                            "no half blocks", 30, poll=0.2, accept=lambda text: "\u2580" in text)
        for stray in ("tmux;", "Gi=31", "[16t", "AAAA"):
            self.assertNotIn(stray, text)
        t.keys("Escape", "q")
        self.assertEqual(t.status_after_exit(), "0")


if __name__ == "__main__":
    unittest.main(verbosity=2)
