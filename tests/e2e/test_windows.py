"""tirvel.exe under wine in Xvfb with a window manager: keys by xdotool, the
window captured and mapped back to the 640 x 350 screen, checked pixel by
pixel; standard output and the exit status as wine hands them back."""

import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import harness as h

EXE = os.path.abspath(os.environ.get("TIRVEL_EXE", os.path.join(h.TOP, "build-windows", "tirvel.exe")))
PREFIX = None


OWN_PREFIX = False
# wine 10 (Debian 13) aborts at its start ("free(): invalid pointer")
# whenever TMPDIR is set, even to /tmp: nothing this suite starts gets it.
os.environ.pop("TMPDIR", None)


def setUpModule():
    # One wine prefix for the whole test run (scripts/test makes it and names
    # it in TIRVEL_WINEPREFIX), or one for this suite: making one takes
    # seconds and hundreds of megabytes.
    global PREFIX, OWN_PREFIX
    h.require_tool("wine")
    if not os.path.exists(EXE):
        return  # the suite's setUpClass says what builds it
    PREFIX = os.environ.get("TIRVEL_WINEPREFIX")
    env = dict(h.clean_environment(os.environ), WINEDEBUG="-all", DISPLAY="")
    if not PREFIX:
        PREFIX, OWN_PREFIX = tempfile.mkdtemp(prefix="tirvel-wine-"), True
        subprocess.run(["wineboot", "-i"], env=dict(env, WINEPREFIX=PREFIX), capture_output=True, timeout=300,
                       check=True)
    # A server and desktop process still running keep the display they were
    # started with (none): the first test starts them anew.
    subprocess.run(["wineserver", "-w"], env=dict(env, WINEPREFIX=PREFIX), capture_output=True, timeout=60)


def tearDownModule():
    if PREFIX:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=PREFIX), capture_output=True)
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=PREFIX), capture_output=True,
                       timeout=60)
    if OWN_PREFIX:
        # wine leaves its server's folder behind, wine-XXXXXX/server-DEV-INODE
        # (those of the prefix) in the temporary folder: this suite's goes too.
        info = os.stat(PREFIX)
        for folder in glob.glob("/tmp/wine-*/server-%x-%x" % (info.st_dev, info.st_ino)):
            shutil.rmtree(folder, True)
            try:
                os.rmdir(os.path.dirname(folder))
            except OSError:
                pass
        shutil.rmtree(PREFIX, True)


class Wine:
    """tirvel.exe in wine: standard input a pipe that stays open (no key
    comes from it), standard output a file."""

    def __init__(self, test, x, args, start=(), exe=None):
        self.test, self.x = test, x
        self.out = tempfile.TemporaryFile()
        env = dict(x.env, WINEPREFIX=PREFIX, WINEDEBUG="-all")
        self.exe = exe or EXE
        self.proc = subprocess.Popen(["wine"] + list(start) + [self.exe] + list(args), env=env, stdin=subprocess.PIPE, stdout=self.out,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        test.addCleanup(self.close)
        self.window = None

    def find_window(self):
        # The program's own window, by the class wine gives it (the exe's
        # name). Started as Explorer starts it, the program first has a
        # console window of wine's, titled with the exe's path, which goes
        # as the program lets the console go: captured, it fails for good
        # with BadWindow.
        own_class = "^%s$" % re.escape(os.path.basename(self.exe))

        def window():
            if self.proc.poll() is not None:
                raise AssertionError("tirvel.exe ended with %r" % self.proc.returncode)
            ids = self.x.run("xdotool", "search", "--onlyvisible", "--classname", own_class, check=False).stdout.split()
            return ids[-1].decode() if ids else None
        self.window = h.wait_until(window, "no window of tirvel.exe", 60.0, poll=0.2)
        return self.window

    def title(self):
        return self.x.run("xdotool", "getwindowname", self.window).stdout.decode().strip()

    def screen(self):
        return h.window_screen(self.x, self.window)

    def wait_screen(self, expected, what, timeout=30.0):
        def difference():
            try:
                got, _, _ = self.screen()
            except subprocess.CalledProcessError as error:
                return "capture failed: %r" % error.stderr[-200:]
            return h.first_difference(got, expected.px)
        h.wait_until(difference, what, timeout, poll=0.1, accept=h.is_none)

    def key(self, *keys):
        # As a person types: to the focused window, through XTEST (wine
        # takes no key sent to a window by XSendEvent).
        self.x.run("xdotool", "windowactivate", "--sync", self.window, check=False)
        for k in keys:
            self.x.key(k)
            time.sleep(0.1)

    def output(self):
        self.out.seek(0)
        return self.out.read()

    def status(self, timeout=20.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.test.fail("tirvel.exe still running after %.0f s" % timeout)

    def assertStillWaiting(self, seconds=0.5):
        time.sleep(seconds)
        self.test.assertIsNone(self.proc.poll(), "tirvel.exe ended without a key")

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        self.proc.stdin.close()
        self.out.close()


class WindowsTest(h.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(EXE):
            raise AssertionError("no %s: scripts/windows builds it" % EXE)
        cls.x = h.XServer(window_manager=True, size="1600x1200")

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def run_exe(self, *args):
        return Wine(self, self.x, args)

    def test_signed_pages_to_the_end_and_every_size(self):
        data = h.noise(1920 * 2 + 700, seed=61)
        w = self.run_exe(self.files.make("LOOP.SAM", data))
        w.find_window()
        self.assertIn("LOOP.SAM", w.title())
        w.wait_screen(h.page_of(data, True, 0), "the first page, signed")
        got, size, black = w.screen()
        self.assertEqual(size, (1280, 960))
        self.assertIsNone(h.page_faults(got, h.plot_values(data[:1920], True)))
        # Resized, the picture keeps 4:3 and every line, black around it.
        for width, height in ((1001, 703), (700, 1000), (641, 481)):
            self.x.run("xdotool", "windowsize", w.window, str(width), str(height))
            def shown():
                got, size, black = w.screen()
                return size, h.first_difference(got, h.page_of(data, True, 0).px), black
            h.wait_until(shown, "%d x %d: every pixel, black around" % (width, height), 20, poll=0.1,
                         accept=lambda s: s[1] is None and s[2] and s[0] == (width, height))
        w.key("space")
        w.wait_screen(h.page_of(data, True, 2 - 1), "the second page")
        w.key("Return")
        w.wait_screen(h.page_of(data, True, 2), "the last page, as far as the file goes")
        w.assertStillWaiting()
        w.key("x")
        self.assertEqual(w.status(), 0)
        self.assertEqual(w.output(), b"")

    def test_escape_writes_its_message_on_the_page_and_to_standard_output(self):
        data = bytes(range(256)) * 16
        w = self.run_exe(self.files.make("tone.raw", data))
        w.find_window()
        w.wait_screen(h.page_of(data, False, 0), "the first page, unsigned")
        w.key("Escape")
        with_message = h.page_of(data, False, 0)
        with_message.text(h.MESSAGE)
        w.wait_screen(with_message, "the message over the page")
        w.assertStillWaiting()
        self.assertEqual(w.output(), h.MESSAGE)
        w.key("Escape")
        self.assertEqual(w.status(), 0)

    def test_cursor_function_and_system_keys_count_twice(self):
        data = h.noise(1920 * 8, seed=62)
        w = self.run_exe(self.files.make("keys.raw", data))
        w.find_window()
        w.wait_screen(h.page_of(data, False, 0), "the first page")
        page = 0
        for key, pages in (("Right", 2), ("F1", 2), ("shift", 0), ("a", 1), ("Menu", 2)):
            w.key(key)
            page += pages
            w.wait_screen(h.page_of(data, False, page), "%s turns %d pages" % (key, pages))
        # A letter that is no PC character counts once, as the US key there.
        try:
            self.x.run("setxkbmap", "ru")
            w.key("Cyrillic_ef")
            w.wait_screen(h.page_of(data, False, page + 1), "Cyrillic_ef on the ru layout turns one page")
        finally:
            self.x.run("setxkbmap", "us")
        w.key("Escape", "Escape")
        self.assertEqual(w.status(), 0)

    def test_a_cyrillic_file_name(self):
        data = h.noise(1920, seed=63)
        w = self.run_exe(self.files.make("звук.sam", data))
        w.find_window()
        self.assertIn("звук.sam", w.title())
        w.wait_screen(h.page_of(data, True, 0), "the first page of звук.sam, signed")
        w.key("Escape", "Escape")
        self.assertEqual(w.status(), 0)

    def test_closing_the_window_ends_the_run(self):
        data = h.noise(1920 * 3, seed=64)
        w = self.run_exe(self.files.make("tone.raw", data))
        w.find_window()
        w.wait_screen(h.page_of(data, False, 0), "the first page")
        self.x.run("wmctrl", "-i", "-c", w.window)
        self.assertEqual(w.status(), 0)
        self.assertEqual(w.output(), b"")

    def test_the_usage_text_and_a_missing_file_wait_for_a_key(self):
        # From a console (here a pipe): the text on standard output with
        # Windows' line ends, the key from standard input; no window.
        for args, output in (((), h.USAGE.replace(b"\n", b"\r\n")),
                             ((os.path.join(self.files.dir, "missing.raw"),), b"")):
            with self.subTest(args=args):
                w = self.run_exe(*args)
                h.wait_until(lambda: w.output() == output or None, "the text on standard output", 30.0,
                             poll=0.1)
                w.assertStillWaiting(1.0)
                ids = self.x.run("xdotool", "search", "--onlyvisible", "--name", "tirvel", check=False).stdout
                self.assertEqual(ids.strip(), b"", "a window opened")
                w.proc.stdin.write(b" ")
                w.proc.stdin.flush()
                self.assertEqual(w.status(), 0)
                self.assertEqual(w.output(), output)

    def test_without_a_console_the_usage_text_shows_in_the_window(self):
        # As from Explorer, through wine's start: a console made for the
        # program alone, which it lets go.
        w = Wine(self, self.x, (), start=("start", "/wait", "/unix"))
        w.find_window()
        w.wait_screen(h.text_screen(h.USAGE), "the usage text in the window")
        w.assertStillWaiting()
        w.key("space")
        self.assertEqual(w.status(), 0)


EXE_W = os.path.join(os.path.dirname(EXE), "tirvelw.exe")
SEND_DPI_CHANGE = os.path.join(os.path.dirname(EXE), "tests", "send_dpi_change.exe")


def pe_header(path):
    """The PE file header's time stamp and the optional header's subsystem."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    stamp = struct.unpack_from("<I", data, pe + 8)[0]
    subsystem = struct.unpack_from("<H", data, pe + 24 + 68)[0]
    return data, stamp, subsystem


def version_string(data, name):
    """A value of the version resource's string table, as Explorer reads it."""
    key = (name + "\0").encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        return None
    at += len(key)
    at += at % 4  # the value starts on a 32-bit boundary
    end = data.find(b"\0\0", at)
    while (end - at) % 2:
        end = data.find(b"\0\0", end + 1)
    return data[at:end].decode("utf-16-le")


class WindowsDesktopTest(h.TestCase):
    """What a person meets from Explorer and the desktop: the windowed exe,
    its version, keys that once counted wrong, another monitor's scale, a
    read that waits."""

    @classmethod
    def setUpClass(cls):
        h.require_tool("wine")
        for path in (EXE, EXE_W, SEND_DPI_CHANGE):
            if not os.path.exists(path):
                raise AssertionError("no %s: scripts/windows builds it" % path)
        cls.x = h.XServer(window_manager=True, size="1600x1200")

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_the_windowed_exe_shows_its_usage_text_in_its_window(self):
        _, _, subsystem = pe_header(EXE_W)
        self.assertEqual(subsystem, 2, "tirvelw.exe is no GUI program")
        self.assertEqual(pe_header(EXE)[2], 3, "tirvel.exe is no console program")
        w = Wine(self, self.x, (), start=("start", "/wait", "/unix"), exe=EXE_W)
        w.find_window()
        w.wait_screen(h.text_screen(h.USAGE), "the usage text in tirvelw's window")
        w.assertStillWaiting()
        w.key("space")
        self.assertEqual(w.status(), 0)

    def test_both_exes_carry_their_version_and_no_link_time(self):
        for path, name in ((EXE, "tirvel.exe"), (EXE_W, "tirvelw.exe")):
            with self.subTest(name):
                data, stamp, _ = pe_header(path)
                self.assertEqual(stamp, 0, "a link time in the header: two builds differ")
                # VS_FIXEDFILEINFO's signature, then its file version 1.0.0.0 and up.
                fixed = data.find(struct.pack("<I", 0xFEEF04BD))
                self.assertGreater(fixed, 0, "no version resource")
                self.assertGreaterEqual(struct.unpack_from("<I", data, fixed + 8)[0], 0x10000, "version below 1.0")
                self.assertEqual(version_string(data, "OriginalFilename"), name)
                self.assertEqual(version_string(data, "ProductName"), "tirvel")
                self.assertRegex(version_string(data, "FileVersion") or "", r"^\d+\.\d+\.\d+$")
                self.assertIn("sample viewer", version_string(data, "FileDescription") or "")
                self.assertRegex(data, rb"<dpiAwareness[^>]*>\s*PerMonitorV2")

    def test_keys_that_once_counted_wrong_count_as_a_pc_counts_them(self):
        data = h.noise(1920 * 16, seed=71)
        w = Wine(self, self.x, (self.files.make("keys.raw", data),))
        w.find_window()
        w.wait_screen(h.page_of(data, False, 0), "the first page")
        page = 0
        try:
            # Print is left to the table tests: wine hands XTEST's Print on
            # only now and then, and then only as it goes up.
            for layout, keys, pages in (("us", ("shift+Tab",), 2),
                                        ("de", ("ISO_Level3_Shift",), 0), ("de", ("a",), 1),
                                        ("de", ("ISO_Level3_Shift+e",), 1), ("fr", ("dead_circumflex",), 1),
                                        ("fr", ("dead_circumflex", "e"), 2), ("us", ("Tab",), 1)):
                self.x.run("setxkbmap", layout)
                w.key(*keys)
                page += pages
                w.wait_screen(h.page_of(data, False, page), "%s on %s turns %d pages" % ("+".join(keys), layout, pages))
        finally:
            self.x.run("setxkbmap", "us")
        w.key("Escape", "Escape")
        self.assertEqual(w.status(), 0)

    def test_on_a_monitor_of_another_scale_the_window_takes_the_size_windows_suggests(self):
        data = h.noise(1920 * 2, seed=72)
        w = Wine(self, self.x, (self.files.make("scaled.sam", data),))
        w.find_window()
        w.wait_screen(h.page_of(data, True, 0), "the first page")
        self.assertEqual(w.screen()[1], (1280, 960))
        env = dict(self.x.env, WINEPREFIX=PREFIX, WINEDEBUG="-all")
        # As from 96 to 144 dots an inch: a window half as large again, odd sizes.
        sent = subprocess.run(["wine", SEND_DPI_CHANGE, "144", "20", "30", "1021", "797"], env=env,
                              capture_output=True, timeout=60)
        self.assertEqual(sent.returncode, 0, "send_dpi_change failed")
        def shown():
            got, size, black = w.screen()
            return size, h.first_difference(got, h.page_of(data, True, 0).px), black
        got = h.wait_until(shown, "the suggested size, every pixel, black around", 20, poll=0.1,
                           accept=lambda s: s[1] is None and s[2] and s[0] != (1280, 960))
        width, height = got[0]
        # The suggested outer size less the frame that wine takes off.
        self.assertLessEqual(abs(width - 1001), 40, got[0])
        self.assertLessEqual(abs(height - 767), 60, got[0])
        w.key("Escape", "Escape")
        self.assertEqual(w.status(), 0)

    def test_while_a_read_waits_the_window_paints_and_takes_a_close(self):
        # A FIFO that gives a page and stops, as a serial port or a share
        # that stops answering does.
        data = h.noise(1920 * 2, seed=73)
        fifo = os.path.join(self.files.dir, "slow.raw")
        os.mkfifo(fifo)
        writer = {}
        def open_writer():
            writer["f"] = open(fifo, "wb", buffering=0)
            writer["f"].write(data[:1920])
        opener = threading.Thread(target=open_writer, daemon=True)
        opener.start()
        self.addCleanup(lambda: writer.get("f") and writer["f"].close())
        w = Wine(self, self.x, (fifo,))
        w.find_window()
        w.wait_screen(h.page_of(data, False, 0), "the first page, all the FIFO gave")
        w.key("space")  # the next page's read waits
        time.sleep(1.0)
        # Resized while the read waits: drawn anew, as far as the page got
        # (the first strip's centre and guide lines, nothing else), black
        # around the box.
        self.x.run("xdotool", "windowsize", w.window, "900", "500")
        def partial():
            got, size, black = w.screen()
            wrong = sum(1 for y in range(h.H) for x in range(h.W)
                        if got[y * h.W + x] != {0: 7, 45: 4, 90: 7}.get(y, 0))
            return size, wrong, black
        h.wait_until(partial, "the page as far as it was read, at 900 x 500", 20, poll=0.2,
                     accept=lambda s: s[0] == (900, 500) and s[1] == 0 and s[2])
        # Data again: the page completes as if it had never waited.
        writer["f"].write(data[1920:])
        w.wait_screen(h.page_of(data, False, 1), "the second page once the data came")
        w.key("space")  # waits again, at the end of what was written
        time.sleep(1.0)
        self.assertIsNone(w.proc.poll())
        self.x.run("wmctrl", "-i", "-c", w.window)
        self.assertEqual(w.status(), 0)


SETUP = os.path.join(os.path.dirname(EXE), "tirvel-setup.exe")
SHELL_OPEN = os.path.join(os.path.dirname(EXE), "tests", "shell_open.exe")
TYPES = (".sam", ".raw", ".voc", ".wav")
PROG_ID = "tirvel.sample"
MACHINE_DIR = r"C:\Program Files\tirvel"
USER_DIR = r"C:\users\%s\AppData\Local\Programs\tirvel"


def parse_reg(text):
    """A .reg export as {key: {value name: data}}, names in lower case; the
    default value is named @."""
    keys, key, pending = {}, None, ""
    for line in text.splitlines():
        line = pending + line
        if line.endswith("\\") and key is not None:
            pending = line[:-1].strip()
            continue
        pending = ""
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1].lower()
            keys[key] = {}
        elif key is not None and "=" in line and (line.startswith('"') or line.startswith("@")):
            if line.startswith("@"):
                name, data = "@", line[2:]
            else:
                end = line.index('"=', 1)
                name, data = line[1:end].replace("\\\\", "\\"), line[end + 2:]
            if data.startswith('"') and data.endswith('"'):
                data = data[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            keys[key][name.lower()] = data
    return keys


def uninstaller_running(prefix):
    """Whether NSIS's uninstaller copy (run from ~nsu*.tmp in the temporary
    folder) is a process of the wine prefix."""
    mine = ("WINEPREFIX=" + prefix).encode()
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if b"~nsu" not in f.read().lower():
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mine in f.read().split(b"\0"):
                    return True
        except (OSError, ValueError):
            continue
    return False


class WindowsInstallerTest(h.TestCase):
    """tirvel-setup.exe in a wine prefix of its own, as a person installs,
    opens a file through its type, and removes it: every change it makes in
    the registry and the folders, and none left after."""

    @classmethod
    def setUpClass(cls):
        h.require_tool("wine")
        for path in (SETUP, SHELL_OPEN):
            if not os.path.exists(path):
                raise AssertionError("no %s: scripts/windows builds it" % path)
        cls.x = h.XServer(window_manager=True, size="1600x1200")
        cls.prefix = tempfile.mkdtemp(prefix="tirvel-setup-wine-")
        # Wine's menu builder would write the Start menu entry into this
        # machine's own desktop menus.
        cls.env = dict(cls.x.env, WINEPREFIX=cls.prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        subprocess.run(["wineboot", "-i"], env=dict(cls.env, DISPLAY=""), capture_output=True, timeout=300, check=True)
        cls.user = subprocess.run(["wine", "cmd", "/c", "echo %USERNAME%"], env=cls.env, capture_output=True,
                                  timeout=60).stdout.decode().strip()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=cls.env, capture_output=True, timeout=60)
        shutil.rmtree(cls.prefix, True)
        cls.x.close()

    def tearDown(self):
        # A test that failed half way leaves no installation to the next.
        r = self.registry()
        for hive in ("hkey_current_user", "hkey_local_machine"):
            entry = r.get(hive + r"\software\microsoft\windows\currentversion\uninstall\tirvel")
            if entry:
                self.uninstall(r, hive, entry["installlocation"], last=False)
        super().tearDown()

    def wine(self, *args, timeout=120):
        return subprocess.run(["wine"] + list(args), env=self.env, capture_output=True, timeout=timeout)

    def unix(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        assert drive.upper() == "C"
        return os.path.join(self.prefix, "drive_c", *rest.strip("\\").split("\\"))

    def registry(self):
        out = {}
        for root in ("HKLM\\Software", "HKCU\\Software"):
            path = os.path.join(self.files.dir, "export.reg")
            done = self.wine("reg", "export", root, "Z:" + path.replace("/", "\\"), "/y")
            self.assertEqual(done.returncode, 0, (done.stdout + done.stderr)[-300:])
            with open(path, "rb") as f:
                out.update(parse_reg(f.read().decode("utf-16")))
            os.unlink(path)
        return out

    def folders(self):
        """Every file and folder below the places an installer writes to."""
        found = set()
        for place in (r"C:\Program Files", r"C:\ProgramData\Microsoft\Windows\Start Menu",
                      r"C:\users\%s\AppData" % self.user, r"C:\tirvel-elsewhere"):
            for folder, dirs, names in os.walk(self.unix(place)):
                found.update(os.path.join(folder, n) for n in dirs + names)
        # Where the uninstaller runs its copy from, which Windows removes at
        # the next start.
        temp = self.unix(r"C:\users\%s\AppData\Local\Temp" % self.user)
        return {f for f in found if not f.startswith(temp + os.sep)}

    def ours(self, registry):
        """Keys of ours, and values anywhere that name us."""
        return sorted(k for k, values in registry.items()
                      if "tirvel" in k or any("tirvel" in (n + v).lower() for n, v in values.items()))

    def install(self, *args):
        done = self.wine(SETUP, "/S", *args)
        self.assertEqual(done.returncode, 0, done.stderr[-300:])

    def uninstall(self, registry, hive, folder, last=True):
        # As Add/Remove Programs runs it, quietly; it copies itself to %TEMP%
        # and returns at once, so its work is done when the folder has gone.
        command = registry[hive + r"\software\microsoft\windows\currentversion\uninstall\tirvel"]["quietuninstallstring"]
        exe, rest = command[1:].split('"', 1)
        self.assertEqual(self.wine(exe, *rest.split()).returncode, 0)
        h.wait_until(lambda: not os.path.exists(self.unix(folder)), "the uninstaller took %s away" % folder, 60,
                     poll=0.2)
        # Its copy still runs a moment (the registry is read meanwhile only
        # while keys vanish under it: reg export fails then).
        h.wait_until(lambda: uninstaller_running(self.prefix), "the uninstaller's copy still runs", 60, poll=0.2,
                     accept=lambda running: not running)
        # ... and the registry a moment after its files.
        if last:
            h.wait_until(lambda: self.ours(self.registry()), "nothing of ours in the registry", 30, poll=0.5,
                         accept=lambda left: left == [])

    def opened(self, command, data, signed, what):
        """The page a command opens, checked; then the run ended by keys.
        No window but the viewer's, which is tirvelw.exe's: no console."""
        proc = subprocess.Popen(["wine"] + command, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, 9))
        seen = set()
        def window():
            ids = self.x.run("xdotool", "search", "--onlyvisible", "--name", ".", check=False).stdout.split()
            for wid in ids:
                seen.add((self.x.run("xprop", "-id", wid, "WM_CLASS", check=False).stdout.decode().strip(),
                          self.x.run("xdotool", "getwindowname", wid, check=False).stdout.decode().strip()))
            viewer = self.x.run("xdotool", "search", "--onlyvisible", "--name", "tirvel", check=False).stdout.split()
            return viewer[-1].decode() if viewer else None
        wid = h.wait_until(window, "no viewer window for %s" % what, 60, poll=0.05)
        def difference():
            got, _, _ = h.window_screen(self.x, wid)
            return h.first_difference(got, h.page_of(data, signed, 0).px)
        h.wait_until(difference, "the first page of %s" % what, 30, poll=0.1, accept=h.is_none)
        window()
        # A console shows as a window titled with the program's path.
        self.assertEqual({c for c, _ in seen}, {'WM_CLASS(STRING) = "tirvelw.exe", "tirvelw.exe"'}, (what, seen))
        self.assertEqual([t for _, t in seen if not t.startswith("tirvel - ")], [], (what, seen))
        self.x.run("xdotool", "windowactivate", "--sync", wid, check=False)
        self.x.key("Escape")
        time.sleep(0.2)
        self.x.key("Escape")
        self.assertEqual(proc.wait(30), 0)

    def test_for_every_user_files_open_through_their_type_and_removal_leaves_nothing(self):
        # Another program already opens .raw files: it keeps them.
        self.assertEqual(self.wine("reg", "add", r"HKLM\Software\Classes\.raw", "/ve", "/d", "other.raw", "/f")
                         .returncode, 0)
        self.addCleanup(self.wine, "reg", "delete", r"HKLM\Software\Classes\.raw", "/f")
        before_registry, before_folders = self.registry(), self.folders()
        self.assertEqual(self.ours(before_registry), [])

        self.install("/AllUsers")
        r = self.registry()
        classes = r"hkey_local_machine\software\classes"
        exe = MACHINE_DIR + r"\tirvelw.exe"
        self.assertEqual(r[classes + "\\" + PROG_ID + r"\shell\open\command"]["@"], '"%s" "%%1"' % exe)
        self.assertEqual(r[classes + "\\" + PROG_ID + r"\defaulticon"]["@"], '"%s",0' % exe)
        for ext in TYPES:
            with self.subTest(ext):
                self.assertIn(PROG_ID, r[classes + "\\" + ext + r"\openwithprogids"])
                self.assertIn(ext, r[classes + r"\applications\tirvelw.exe\supportedtypes"])
        self.assertEqual(r[classes + r"\.sam"]["@"], PROG_ID, ".sam, which nothing opened, is ours")
        self.assertEqual(r[classes + r"\.raw"]["@"], "other.raw", ".raw stays the other program's")
        for ext in (".voc", ".wav"):
            self.assertNotEqual(r.get(classes + "\\" + ext, {}).get("@"), PROG_ID, "%s taken" % ext)
        self.assertEqual(r[classes + r"\applications\tirvelw.exe\shell\open\command"]["@"], '"%s" "%%1"' % exe)
        app_paths = r"hkey_local_machine\software\microsoft\windows\currentversion\app paths"
        self.assertEqual(r[app_paths + r"\tirvel.exe"]["@"], exe)
        entry = r[r"hkey_local_machine\software\microsoft\windows\currentversion\uninstall\tirvel"]
        self.assertEqual(entry["displayname"], "tirvel")
        self.assertEqual(entry["installlocation"], MACHINE_DIR)
        self.assertTrue(os.path.exists(self.unix(entry["uninstallstring"][1:].split('"')[0])))
        for name in ("tirvel.exe", "tirvelw.exe", "tirvel.txt", r"examples\bell.sam"):
            self.assertTrue(os.path.exists(self.unix(MACHINE_DIR + "\\" + name)), name)
        self.assertTrue(os.path.exists(self.unix(r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\tirvel.lnk")))

        # Opened as Explorer opens it: wine's start, and ShellExecuteEx.
        data = h.noise(1920, seed=81)
        name = self.files.make("Klänge ж.sam", data)
        self.opened(["start", "/wait", "/unix", name], data, True, "wine start on a .sam")
        data = h.noise(1920, seed=82)
        name = self.files.make("loop.sam", data)
        self.opened([SHELL_OPEN, "Z:" + name.replace("/", "\\")], data, True, "ShellExecuteEx on a .sam")
        # The Run box's "tirvel FILE": App Paths.
        data = h.noise(1920, seed=83)
        name = self.files.make("tone.raw", data)
        # (Wine looks App Paths up by the name as given, Windows adds .exe.)
        self.opened([SHELL_OPEN, "tirvel.exe", '"Z:%s"' % name.replace("/", "\\")], data, False,
                    "tirvel from App Paths")

        self.uninstall(r, "hkey_local_machine", MACHINE_DIR)
        after = self.registry()
        self.assertEqual(self.ours(after), [])
        self.assertEqual(after[classes + r"\.raw"], before_registry[classes + r"\.raw"])
        for top in (classes, r"hkey_local_machine\software\microsoft\windows\currentversion"):
            self.assertEqual(sorted(k for k in after if k.startswith(top)),
                             sorted(k for k in before_registry if k.startswith(top)), "keys under %s" % top)
        self.assertEqual(self.folders(), before_folders)

    def test_for_the_user_alone_its_registry_and_removal_leave_nothing(self):
        before_registry, before_folders = self.registry(), self.folders()
        self.install("/CurrentUser")
        r = self.registry()
        folder = USER_DIR % self.user
        classes = r"hkey_current_user\software\classes"
        exe = folder + r"\tirvelw.exe"
        self.assertEqual(r[classes + "\\" + PROG_ID + r"\shell\open\command"]["@"], '"%s" "%%1"' % exe)
        for ext in TYPES:
            self.assertIn(PROG_ID, r[classes + "\\" + ext + r"\openwithprogids"])
        self.assertEqual(r[classes + r"\.sam"].get("@"), PROG_ID,
                         {k: v for k, v in r.items() if k.endswith("classes\\.sam")})
        self.assertEqual(r[classes + r"\.raw"].get("@"), PROG_ID)
        self.assertEqual(r[r"hkey_current_user\software\microsoft\windows\currentversion\app paths\tirvel.exe"]["@"],
                         exe)
        entry = r[r"hkey_current_user\software\microsoft\windows\currentversion\uninstall\tirvel"]
        self.assertEqual(entry["displayname"], "tirvel (user)")
        self.assertEqual(entry["installlocation"], folder)
        self.assertEqual([k for k in r if k.startswith("hkey_local_machine") and "tirvel" in k], [],
                         "a per-user install wrote to HKLM")
        self.assertTrue(os.path.exists(self.unix(exe)))
        self.assertTrue(os.path.exists(self.unix(
            r"C:\users\%s\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\tirvel.lnk" % self.user)))
        # Wine keeps HKCU's classes out of HKCR: a per-user association opens
        # nothing under wine, so only its registry is checked here.
        self.uninstall(r, "hkey_current_user", folder)
        after = self.registry()
        self.assertEqual(self.ours(after), [])
        for top in (r"hkey_current_user\software\microsoft", r"hkey_current_user\software\classes\."):
            self.assertEqual(sorted(k for k in after if k.startswith(top)),
                             sorted(k for k in before_registry if k.startswith(top)), "keys under %s" % top)
        self.assertEqual(self.folders(), before_folders)

    def test_a_folder_of_ones_own_and_both_scopes_at_once(self):
        before_folders = self.folders()
        self.install("/CurrentUser", r"/D=C:\tirvel-elsewhere")
        self.assertTrue(os.path.exists(self.unix(r"C:\tirvel-elsewhere\tirvelw.exe")), "/D= was not taken")
        self.install("/AllUsers")
        r = self.registry()
        names = [r[hive + r"\software\microsoft\windows\currentversion\uninstall\tirvel"]["displayname"]
                 for hive in ("hkey_local_machine", "hkey_current_user")]
        self.assertEqual(names, ["tirvel", "tirvel (user)"], "two Add/Remove lines a person can tell apart")
        # Removing one scope leaves the other whole.
        self.uninstall(r, "hkey_current_user", r"C:\tirvel-elsewhere", last=False)
        self.assertTrue(os.path.exists(self.unix(MACHINE_DIR + r"\tirvelw.exe")))
        left = self.registry()
        self.assertIn(PROG_ID, left[r"hkey_local_machine\software\classes\.sam\openwithprogids"])
        self.assertEqual(left[r"hkey_local_machine\software\classes\.sam"]["@"], PROG_ID)
        self.uninstall(left, "hkey_local_machine", MACHINE_DIR)
        self.assertEqual(self.folders(), before_folders)

    def test_removal_waits_while_the_viewer_runs(self):
        self.install("/CurrentUser")
        folder = USER_DIR % self.user
        data = h.noise(1920, seed=84)
        viewer = subprocess.Popen(["wine", folder + r"\tirvelw.exe", "Z:" + self.files.make("open.raw", data)],
                                  env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self.addCleanup(lambda: viewer.poll() is None and os.killpg(viewer.pid, 9))
        h.wait_until(lambda: self.x.run("xdotool", "search", "--onlyvisible", "--name", "tirvel",
                                        check=False).stdout.split(), "the viewer's window", 60, poll=0.1)
        r = self.registry()
        command = r[r"hkey_current_user\software\microsoft\windows\currentversion\uninstall\tirvel"][
            "quietuninstallstring"]
        exe, rest = command[1:].split('"', 1)
        self.wine(exe, *rest.split())
        time.sleep(3)
        self.assertTrue(os.path.exists(self.unix(folder + r"\tirvelw.exe")), "files taken from a running viewer")
        self.assertTrue(r"hkey_current_user\software\microsoft\windows\currentversion\uninstall\tirvel"
                        in self.registry(), "its Add/Remove entry went, its files stayed")
        os.killpg(viewer.pid, 9)
        viewer.wait()
        h.wait_until(lambda: not self.x.run("xdotool", "search", "--onlyvisible", "--name", "tirvel",
                                            check=False).stdout.split(), "the viewer gone", 30, poll=0.1)
        self.uninstall(r, "hkey_current_user", folder)


# The rules of winget's manifest schemas 1.6.0 that these manifests meet,
# written out from them (the schemas are not on this machine): their
# required fields, patterns and enumerations. Fields winget knows but these
# manifests do not use are left out, and a field not listed is an error here
# (winget would take a misspelt one as unknown).
WINGET_ID = r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'
WINGET_VERSION = r'^[^\\/:\*\?"<>\|\x01-\x1f]+$'
WINGET_LOCALE = r'^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$'
WINGET_SEMVER = r'^(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])' \
                r'(\.(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])){2}$'
WINGET_URL = {"type": "string", "pattern": r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$", "maxLength": 2048}
WINGET_SHA256 = {"type": "string", "pattern": r"^[A-Fa-f0-9]{64}$"}
WINGET_COMMON = {
    "PackageIdentifier": {"type": "string", "pattern": WINGET_ID, "maxLength": 128},
    "PackageVersion": {"type": "string", "pattern": WINGET_VERSION, "maxLength": 128},
    "ManifestVersion": {"type": "string", "pattern": WINGET_SEMVER},
}
WINGET_SCHEMAS = {
    "version": {
        "type": "object", "additionalProperties": False,
        "properties": dict(WINGET_COMMON, DefaultLocale={"type": "string", "pattern": WINGET_LOCALE, "maxLength": 20},
                           ManifestType={"const": "version"}),
        "required": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"],
    },
    "defaultLocale": {
        "type": "object", "additionalProperties": False,
        "properties": dict(
            WINGET_COMMON,
            PackageLocale={"type": "string", "pattern": WINGET_LOCALE, "maxLength": 20},
            Publisher={"type": "string", "minLength": 2, "maxLength": 256},
            PackageName={"type": "string", "minLength": 2, "maxLength": 256},
            License={"type": "string", "minLength": 3, "maxLength": 512},
            Copyright={"type": "string", "minLength": 3, "maxLength": 512},
            ShortDescription={"type": "string", "minLength": 3, "maxLength": 256},
            Description={"type": "string", "minLength": 3, "maxLength": 10000},
            Moniker={"type": "string", "minLength": 1, "maxLength": 40},
            Tags={"type": "array", "maxItems": 16, "uniqueItems": True,
                  "items": {"type": "string", "minLength": 1, "maxLength": 40}},
            ManifestType={"const": "defaultLocale"}),
        "required": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName", "License",
                     "ShortDescription", "ManifestType", "ManifestVersion"],
    },
    "installer": {
        "type": "object", "additionalProperties": False,
        "properties": dict(
            WINGET_COMMON,
            MinimumOSVersion={"type": "string", "pattern": WINGET_SEMVER.replace("{2}$", "{0,3}$")},
            FileExtensions={"type": "array", "maxItems": 512, "uniqueItems": True,
                            "items": {"type": "string", "pattern": WINGET_VERSION, "maxLength": 64}},
            Installers={"type": "array", "minItems": 1, "maxItems": 1024, "items": {
                "type": "object", "additionalProperties": False,
                "properties": {
                    "Architecture": {"enum": ["x86", "x64", "arm", "arm64", "neutral"]},
                    "InstallerType": {"enum": ["msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn",
                                               "pwa", "portable"]},
                    "NestedInstallerType": {"enum": ["msix", "msi", "appx", "exe", "inno", "nullsoft", "wix", "burn",
                                                     "portable"]},
                    "NestedInstallerFiles": {"type": "array", "maxItems": 1024, "items": {
                        "type": "object", "additionalProperties": False, "required": ["RelativeFilePath"],
                        "properties": {"RelativeFilePath": {"type": "string", "minLength": 1, "maxLength": 512},
                                       "PortableCommandAlias": {"type": "string", "minLength": 1, "maxLength": 40}}}},
                    "Scope": {"enum": ["user", "machine"]},
                    "InstallerUrl": WINGET_URL,
                    "InstallerSha256": WINGET_SHA256,
                    "InstallerSwitches": {"type": "object", "additionalProperties": False, "properties": {
                        k: {"type": "string", "minLength": 1, "maxLength": 512}
                        for k in ("Silent", "SilentWithProgress", "Interactive", "InstallLocation", "Log", "Upgrade",
                                  "Custom")}},
                    "UpgradeBehavior": {"enum": ["install", "uninstallPrevious", "deny"]},
                    "ElevationRequirement": {"enum": ["elevationRequired", "elevationProhibited", "elevatesSelf"]},
                    "AppsAndFeaturesEntries": {"type": "array", "maxItems": 128, "uniqueItems": True, "items": {
                        "type": "object", "additionalProperties": False, "properties": {
                            "DisplayName": {"type": "string", "minLength": 1, "maxLength": 256},
                            "Publisher": {"type": "string", "minLength": 1, "maxLength": 256},
                            "DisplayVersion": {"type": "string", "minLength": 1, "maxLength": 128}}}},
                },
                "required": ["Architecture", "InstallerUrl", "InstallerSha256"],
            }},
            ManifestType={"const": "installer"}),
        "required": ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"],
    },
}
WINGET_SOURCE = os.path.join(h.TOP, "packaging", "windows", "winget")
WINGET_BUILT = os.path.join(os.path.dirname(EXE), "winget")


class WingetManifestTest(unittest.TestCase):
    """packaging/windows/winget/ and the copy scripts/windows writes with the
    built files' hashes: valid by winget's rules, and true to the files."""

    def manifests(self, folder):
        import yaml
        out = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                out[name] = yaml.safe_load(f)
        return out

    def test_the_manifests_keep_winget_rules(self):
        import jsonschema
        for folder in (WINGET_SOURCE, WINGET_BUILT):
            found = self.manifests(folder)
            self.assertEqual(sorted(m["ManifestType"] for m in found.values()),
                             ["defaultLocale", "installer", "version"], folder)
            for name, manifest in found.items():
                with self.subTest(name=name, folder=folder):
                    jsonschema.Draft202012Validator(WINGET_SCHEMAS[manifest["ManifestType"]]).validate(manifest)
                    self.assertEqual(name, "TIRVEL.tirvel%s.yaml" % {
                        "version": "", "installer": ".installer", "defaultLocale": ".locale.en-US"}[
                        manifest["ManifestType"]])
            self.assertEqual({(m["PackageIdentifier"], m["PackageVersion"]) for m in found.values()},
                             {("TIRVEL.tirvel", "1.0.0")})

    def test_the_built_manifests_name_the_built_files(self):
        import hashlib
        installer = self.manifests(WINGET_BUILT)["TIRVEL.tirvel.installer.yaml"]
        built = {}
        for entry in installer["Installers"]:
            name = entry["InstallerUrl"].rsplit("/", 1)[1]
            with open(os.path.join(os.path.dirname(EXE), name), "rb") as f:
                built[name] = hashlib.sha256(f.read()).hexdigest()
            self.assertEqual(entry["InstallerSha256"], built[name], name)
        self.assertEqual(sorted(built), ["tirvel-setup.exe", "tirvel-windows.zip"])
        zip_entry = [e for e in installer["Installers"] if e["InstallerType"] == "zip"][0]
        import zipfile
        with zipfile.ZipFile(os.path.join(os.path.dirname(EXE), "tirvel-windows.zip")) as z:
            for nested in zip_entry["NestedInstallerFiles"]:
                self.assertIn(nested["RelativeFilePath"].replace("\\", "/"), z.namelist())
        self.assertEqual(sorted(e.get("Scope") for e in installer["Installers"] if e["InstallerType"] == "nullsoft"),
                         ["machine", "user"])
        with open(os.path.join(h.TOP, "CMakeLists.txt")) as f:
            self.assertIn("project(tirvel VERSION %s " % installer["PackageVersion"], f.read())


if __name__ == "__main__":
    h.main()
