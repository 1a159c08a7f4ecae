"""tirvel as a shell runs it: an interactive bash in a pseudo-terminal, the
way a user types commands and Ctrl+C."""

import fcntl
import os
import pty
import subprocess
import termios
import threading
import time
import unittest

import harness as h

PROMPT = b"PROMPT> "


class Shell:
    """An interactive bash on a new pseudo-terminal, everything it shows kept."""

    def __init__(self, env):
        self.master, slave = pty.openpty()
        h.set_size(slave, 100, 40)

        def controlling_tty():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        env = dict(env, PS1=PROMPT.decode(), TERM="xterm", INPUTRC="/dev/null")
        self.proc = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], stdin=slave, stdout=slave,
                                     stderr=slave, env=env, preexec_fn=controlling_tty)
        os.close(slave)
        self.shown = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for(lambda o: o.endswith(PROMPT), "no first prompt")

    def _read(self):
        h.read_terminal(self.master, self._shown)

    def _shown(self, data):
        with self.lock:
            self.shown += data

    def output(self):
        with self.lock:
            return bytes(self.shown)

    def wait_for(self, test, what, timeout=20.0):
        return h.wait_until(self.output, what, timeout, poll=0.02, accept=test)

    def type(self, data):
        os.write(self.master, data)

    def children(self):
        """The names of the shell's child processes."""
        names = []
        try:
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                pids = f.read().split()
        except OSError:
            return names
        for pid in pids:
            try:
                with open("/proc/%s/comm" % pid) as f:
                    names.append(f.read().strip())
            except OSError:
                pass
        return names

    def wait_child(self, name, timeout=20.0):
        h.wait_until(self.children, "%s never started (shown: %r)" % (name, self.output()[-300:]), timeout,
                     poll=0.02, accept=lambda names: name in names)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


class ShellTest(h.TestCase):
    def shell(self, env):
        s = Shell(env)
        self.addCleanup(s.close)
        return s

    def test_ctrl_c_stops_a_loop_over_files(self):
        names = [self.files.make(n, h.noise(5000, seed=i)) for i, n in enumerate(("a.sam", "b.raw", "c.raw"))]
        s = self.shell(h.no_display_env())
        loop = 'for f in %s; do "%s" "$f"; echo "after $f"; done; echo "loop went on"\r' % (
            " ".join(names), h.TIRVEL)
        s.type(loop.encode())
        s.wait_child("tirvel")
        # This terminal never answers the query: past its wait, on the picture.
        s.wait_for(lambda o: b"\x1b[?1049h" in o, "no picture")
        time.sleep(0.2)
        s.type(b"\x03")
        s.wait_for(lambda o: o.rstrip().endswith(PROMPT.rstrip()), "no prompt after Ctrl+C")
        time.sleep(0.3)
        # What ran after the command line was echoed: no second file, no
        # command after the loop.
        ran = s.output().split(b"loop went on", 1)[1]
        self.assertNotIn(b"after /", ran)
        self.assertNotIn(b"loop went on", ran)
        self.assertEqual(ran.count(b"\x1b[?1049h"), 1, "more than one file was shown")
        self.assertEqual(s.children(), [])

    def test_prompt_on_its_own_line_after_escape_in_the_window(self):
        x = h.XServer()
        self.addCleanup(x.close)
        data = h.noise(1920 * 2)
        path = self.files.make("prompt.raw", data)
        s = self.shell(x.env)
        s.type(('"%s" "%s"\r' % (h.TIRVEL, path)).encode())
        s.wait_child("tirvel")
        h.wait_until(lambda: x.run("xdotool", "search", "--onlyvisible", "--name", "tirvel", check=False).stdout.strip(),
                     "no window", 30)
        x.key("Escape")
        s.wait_for(lambda o: h.MESSAGE in o, "no closing message")
        x.key("x")
        s.wait_for(lambda o: o.endswith(PROMPT) and o.count(PROMPT) >= 2, "no prompt after the run")
        after = s.output().split(h.MESSAGE, 1)[1]
        # Readline may switch bracketed paste on just before the prompt.
        self.assertRegex(after, rb"^\r\n(\x1b\[\?2004h)?" + PROMPT, "prompt not on a line of its own")


if __name__ == "__main__":
    h.main()
