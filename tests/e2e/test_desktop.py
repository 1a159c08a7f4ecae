"""On the desktop: tirvel-thumbnailer as a file manager runs it, its PNGs
decoded and compared pixel by pixel with the first page reduced as the viewer
reduces it; the installed desktop files as the freedesktop tools read them;
tumbler, the real thumbnail service, on a private session bus; and a file
opened with gio in an X server, shown in the viewer's window."""

import hashlib
import os
import re
import resource
import select
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import harness as h

THUMBNAILER = os.path.abspath(os.environ.get("TIRVEL_THUMBNAILER",
                                             os.path.join(os.path.dirname(h.TIRVEL), "tirvel-thumbnailer")))
BUILD = os.environ.get("TIRVEL_BUILD", os.path.dirname(h.TIRVEL))
DESKTOP = os.path.join(h.TOP, "desktop")
SIGNED, UNSIGNED = "audio/x-tirvel-signed-8bit", "audio/x-tirvel-unsigned-8bit"


def thumbnail(*args, timeout=10):
    return subprocess.run([THUMBNAILER] + [str(a) for a in args], capture_output=True, timeout=timeout)


def expected_thumbnail(data, signed, size):
    """The first page of data in the 4:3 box within size x size, reduced (or
    enlarged) as the viewer does it."""
    width = min(size, size * 4 // 3)
    height = width * 3 // 4
    return h.reduce_page(h.page_of(data, signed, 0), width, height)


def png_indices(path):
    """An indexed PNG's pixels as rows of EGA colour numbers (-1: none)."""
    with open(path, "rb") as f:
        rows, palette, _ = h.decode_png(f.read())
    return [[h.INDEX_OF.get(palette[i], -1) for i in row] for row in rows]


def png_colours(path):
    """Any PNG's pixels (RGB, RGBA, indexed: what another program re-saved)
    as rows of EGA colour numbers, through ImageMagick."""
    ppm = subprocess.run([h.CONVERT, path, "ppm:-"], capture_output=True, check=True).stdout
    width, height, rgb = h.read_ppm(ppm)
    return [[h.INDEX_OF.get(tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]), -1) for x in range(width)]
            for y in range(height)]


def wav_header():
    """A WAV file's 44-byte header for 8-bit mono with no samples."""
    return (b"RIFF" + struct.pack("<I", 36) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) +
            b"data" + struct.pack("<I", 0))


def voc_file(samples):
    """A Creative Voice File: its header, one block of 8-bit samples."""
    block = bytes([0xA6, 0]) + samples  # time constant for 11 kHz, no packing
    return (b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, 0x1129) +
            bytes([1]) + struct.pack("<I", len(block))[:3] + block + b"\0")


def first_difference_of_rows(actual, expected):
    if len(actual) != len(expected) or len(actual[0]) != len(expected[0]):
        return "size %dx%d, expected %dx%d" % (len(actual[0]), len(actual), len(expected[0]), len(expected))
    for y, (a, e) in enumerate(zip(actual, expected)):
        for x, (p, q) in enumerate(zip(a, e)):
            if p != q:
                return "pixel (%d, %d) is %d, expected %d" % (x, y, p, q)
    return None


def install(test):
    """cmake --install into a temporary prefix, with the caches built as the
    triggers of shared-mime-info and desktop-file-utils build them."""
    prefix = tempfile.mkdtemp(prefix="tirvel-desktop-")
    test.addCleanup(shutil.rmtree, prefix, True)
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)
    subprocess.run(["update-mime-database", os.path.join(prefix, "share", "mime")], check=True,
                   capture_output=True)
    subprocess.run(["update-desktop-database", os.path.join(prefix, "share", "applications")], check=True,
                   capture_output=True)
    return prefix


def system_type(path):
    """The content type the system's own database gives path, without our
    package: audio/x-wav for a WAV file up to shared-mime-info 2.3,
    audio/vnd.wave from 2.4 on."""
    env = dict(os.environ, XDG_DATA_DIRS="/usr/share", XDG_DATA_HOME="/nonexistent")
    r = subprocess.run(["gio", "info", "-a", "standard::content-type", path], env=env, capture_output=True,
                       text=True, check=True)
    return r.stdout.split("standard::content-type: ", 1)[1].split()[0]


def desktop_env(prefix, home):
    """A session that sees the installed files beside the system's, with its
    own configuration and cache."""
    env = dict(os.environ, XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/share",
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), HOME=home,
               PATH=os.path.join(prefix, "bin") + ":" + os.environ["PATH"])
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


class ThumbnailerTest(h.TestCase):
    def out(self, name="thumb.png"):
        return os.path.join(self.files.dir, name)

    def assertThumbnail(self, output, data, signed, size):
        difference = first_difference_of_rows(png_indices(output), expected_thumbnail(data, signed, size))
        self.assertIsNone(difference)

    def test_first_page_at_each_size_signed_and_unsigned(self):
        data = h.noise(1920 * 4, seed=31)
        for name, signed in (("tone.raw", False), ("LOOP.SAM", True)):
            path = self.files.make(name, data)
            for size in (128, 256, 512):
                with self.subTest(name=name, size=size):
                    r = thumbnail("-s", size, path, self.out())
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertThumbnail(self.out(), data, signed, size)

    def test_input_as_a_file_uri(self):
        # As a file manager passes it: the URI with its escapes; still a .sam.
        data = h.noise(1920, seed=32)
        path = self.files.make("a bell%.sam", data)
        uri = "file://" + urllib.parse.quote(path)
        self.assertIn("%20", uri)
        r = thumbnail("-s", 128, uri, self.out())
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertThumbnail(self.out(), data, True, 128)

    def test_short_files(self):
        cases = (("partial.raw", h.noise(700, seed=33)),  # a partial first strip
                 ("empty.raw", b""),                      # the first strip's lines only
                 ("header.wav", wav_header()))            # 44 bytes of header
        for name, data in cases:
            with self.subTest(name):
                r = thumbnail("-s", 256, self.files.make(name, data), self.out())
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertThumbnail(self.out(), data, False, 256)

    def assertRefused(self, result, status, message):
        self.assertEqual(result.returncode, status, result.stderr)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(message, lines[0])

    def assertNothingLeft(self, folder, expected=()):
        self.assertEqual(sorted(os.listdir(folder)), sorted(expected), "a file left behind")

    def test_inputs_refused_at_once(self):
        folder = tempfile.mkdtemp(prefix="tirvel-refused-")
        self.addCleanup(shutil.rmtree, folder, True)
        fifo = os.path.join(self.files.dir, "stream.raw")
        os.mkfifo(fifo)
        os.mkdir(os.path.join(self.files.dir, "folder.raw"))
        cases = ((fifo, "not a regular file"),
                 ("/dev/zero", "not a regular file"),
                 (os.path.join(self.files.dir, "folder.raw"), "a directory"),
                 (os.path.join(self.files.dir, "missing.raw"), "No such file"),
                 ("http://example.invalid/x.raw", "not a local file"),
                 ("file://elsewhere/x.raw", "not a local file"))
        for path, message in cases:
            with self.subTest(path):
                started = time.monotonic()
                r = thumbnail("-s", 128, path, os.path.join(folder, "thumb.png"))
                self.assertLess(time.monotonic() - started, 2.0, "it waited")
                self.assertRefused(r, 1, message)
                self.assertNothingLeft(folder)

    def test_an_unreadable_input(self):
        path = self.files.make("locked.raw", h.noise(1920, seed=34))
        os.chmod(path, 0)
        os.chmod(self.files.dir, 0o755)
        folder = tempfile.mkdtemp(prefix="tirvel-refused-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o777)
        command = [THUMBNAILER, "-s", "128", path, os.path.join(folder, "thumb.png")]
        if os.geteuid() == 0:  # root reads anything: as nobody
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
        r = subprocess.run(command, capture_output=True, timeout=10)
        self.assertRefused(r, 1, "Permission denied")
        self.assertNothingLeft(folder)

    def test_bad_command_lines(self):
        path = self.files.make("tone.raw", h.noise(1920, seed=35))
        out = self.out()
        cases = ((["-s", "0", path, out], "bad size"),
                 (["-s", "3", path, out], "bad size"),
                 (["-s", "2049", path, out], "bad size"),
                 (["-s", "12x", path, out], "bad size"),
                 (["-s", "-128", path, out], "bad size"),
                 (["-s", "", path, out], "bad size"),
                 (["-s", "99999999999999999999999", path, out], "bad size"),
                 (["-s", "128", path], "usage"),
                 (["128", path, out, "x"], "usage"),
                 (["-s", "128", path, ""], "usage"))
        for args, message in cases:
            with self.subTest(args=args[:2]):
                self.assertRefused(thumbnail(*args), 2, message)
                self.assertNothingLeft(self.files.dir, ["tone.raw"])

    def test_an_unwritable_output_leaves_nothing(self):
        path = self.files.make("tone.raw", h.noise(1920, seed=36))
        taken = os.path.join(self.files.dir, "taken.png")
        os.mkdir(taken)  # a directory where the PNG should go: the rename fails
        cases = ((os.path.join(self.files.dir, "missing", "thumb.png"), "No such file"),
                 (taken, "directory"))
        for output, message in cases:
            with self.subTest(output):
                self.assertRefused(thumbnail("-s", 128, path, output), 1, message)
                self.assertNothingLeft(self.files.dir, ["tone.raw", "taken.png"])
                self.assertEqual(os.listdir(taken), [])

    def test_output_replaced_whole(self):
        # An OUTPUT that exists is replaced by a new file, never rewritten in
        # place: a reader holding the old one keeps it whole.
        data = h.noise(1920, seed=37)
        path = self.files.make("tone.raw", data)
        out = self.out()
        with open(out, "wb") as f:
            f.write(b"old")
        before = os.stat(out).st_ino
        self.assertEqual(thumbnail("-s", 128, path, out).returncode, 0)
        self.assertNotEqual(os.stat(out).st_ino, before)
        self.assertThumbnail(out, data, False, 128)
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode) & 0o044, 0o044 & ~current_umask())

    def test_an_empty_output_is_filled_in_place(self):
        # A thumbnail service makes OUTPUT and reads it back through its own
        # descriptor: that file, not one renamed onto its name, holds the PNG.
        data = h.noise(1920, seed=39)
        path = self.files.make("tone.raw", data)
        out = self.out()
        with open(out, "wb"), open(out, "rb") as held:
            self.assertEqual(thumbnail("-s", 128, path, out).returncode, 0)
            with open(self.out("held.png"), "wb") as copy:
                copy.write(held.read())
        self.assertThumbnail(self.out("held.png"), data, False, 128)
        self.assertNothingLeft(self.files.dir, ["tone.raw", "thumb.png", "held.png"])

    def test_only_8_bit_wav_files_are_drawn(self):
        # A 16-bit WAV file would be drawn as noise: the file manager's own
        # icon is kept. An 8-bit one, even with a LIST chunk first, is drawn.
        samples = h.noise(1920, seed=40)
        fmt16 = struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16)
        music = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " + fmt16 + b"data" + \
            struct.pack("<I", len(samples)) + samples
        r = thumbnail("-s", 128, self.files.make("music.wav", music), self.out())
        self.assertRefused(r, 1, "not 8-bit PCM")
        self.assertFalse(os.path.exists(self.out()))
        # A LIST chunk first, of odd size, or longer than a page of memory.
        for size in (5, 5000):
            with self.subTest(list_size=size):
                listed = wav_header()[:12] + b"LIST" + struct.pack("<I", size) + b"INFO" + b"x" * (size - 4) + \
                    b"\0" * (size & 1) + wav_header()[12:] + samples
                r = thumbnail("-s", 128, self.files.make("speech.wav", listed), self.out())
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertThumbnail(self.out(), listed, False, 128)

    def test_the_file_read_is_the_file_opened(self):
        # A FIFO moved over the input while it is being opened: what was
        # opened is what is checked and read, so there is nothing to wait
        # for, and the picture is of the file that was there.
        data = h.noise(1920, seed=41)
        path = self.files.make("tone.raw", data)
        fifo = os.path.join(self.files.dir, "fifo")
        os.mkfifo(fifo)
        # strace holds back the return of the first open of the input for
        # 1.5 s (only the calls on that path are traced, and injected).
        p = subprocess.Popen(["strace", "-o", "/dev/null", "-P", path, "-e", "trace=%file,%desc",
                              "-e", "inject=all:delay_exit=1500000:when=1", THUMBNAILER, "-s", "128", path,
                              self.out()], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        time.sleep(0.75)
        os.rename(fifo, path)
        try:
            out, err = p.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("it waited on the FIFO that replaced its input")
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertThumbnail(self.out(), data, False, 128)

    def test_an_output_that_is_no_regular_file_is_left_alone(self):
        path = self.files.make("tone.raw", h.noise(1920, seed=42))
        folder = tempfile.mkdtemp(prefix="tirvel-output-")
        self.addCleanup(shutil.rmtree, folder, True)
        kept = os.path.join(folder, "kept")
        with open(kept, "wb") as f:
            f.write(b"kept")
        os.symlink(kept, os.path.join(folder, "link"))
        os.symlink("/proc/self/fd/1", os.path.join(folder, "stdout"))
        os.mkfifo(os.path.join(folder, "fifo"))
        for name in ("link", "stdout", "fifo"):
            with self.subTest(name):
                output = os.path.join(folder, name)
                before = os.lstat(output)
                started = time.monotonic()
                r = thumbnail("-s", 128, path, output)
                self.assertLess(time.monotonic() - started, 2.0, "it waited")
                self.assertRefused(r, 1, "not a regular file")
                after = os.lstat(output)
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                self.assertEqual(r.stdout, b"")
                self.assertNothingLeft(folder, ["kept", "link", "stdout", "fifo"])
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"kept")

    def test_a_file_size_limit_leaves_no_part_of_a_png(self):
        # Past RLIMIT_FSIZE the write fails instead of SIGXFSZ ending the
        # run: a new OUTPUT is not made, a given empty one stays empty.
        path = self.files.make("tone.raw", h.noise(1920 * 3, seed=43))
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
        for given in (False, True):
            with self.subTest(given_empty=given):
                folder = tempfile.mkdtemp(prefix="tirvel-limit-")
                self.addCleanup(shutil.rmtree, folder, True)
                output = os.path.join(folder, "thumb.png")
                if given:
                    open(output, "wb").close()
                r = subprocess.run([THUMBNAILER, "-s", "512", path, output], capture_output=True, timeout=10,
                                   preexec_fn=limit)
                self.assertRefused(r, 1, "File too large")
                self.assertNothingLeft(folder, ["thumb.png"] if given else [])
                if given:
                    self.assertEqual(os.path.getsize(output), 0)

    def test_the_longest_output_name(self):
        data = h.noise(1920, seed=44)
        path = self.files.make("tone.raw", data)
        output = self.out("t" * 251 + ".png")
        r = thumbnail("-s", 128, path, output)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertThumbnail(output, data, False, 128)
        self.assertNothingLeft(self.files.dir, ["tone.raw", os.path.basename(output)])

    def test_reads_one_buffer_of_a_huge_file(self):
        # A 4 GiB sparse file: only its first buffer is read.
        path = os.path.join(self.files.dir, "huge.raw")
        with open(path, "wb") as f:
            f.write(h.noise(1920, seed=38))
            f.truncate(4 << 30)
        trace = os.path.join(self.files.dir, "trace")
        r = subprocess.run(["strace", "-o", trace, "-e", "trace=openat,read,pread64,readv,mmap", THUMBNAILER,
                            "-s", "128", path, self.out()], capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        fd, read = None, 0
        with open(trace) as f:
            for line in f:
                if path in line and line.startswith("openat") and "= " in line:
                    fd = line.rsplit("= ", 1)[1].split()[0]
                elif fd is not None and line.startswith(("read(" + fd + ",", "pread64(" + fd + ",")):
                    read += int(line.rsplit("= ", 1)[1].split()[0])
        self.assertIsNotNone(fd, "the file was never opened")
        # One buffer, and the first bytes looked at for a WAV header.
        self.assertLessEqual(read, (1 << 16) + 4096)
        self.assertThumbnail(self.out(), h.noise(1920, seed=38), False, 128)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class DesktopFilesTest(unittest.TestCase):
    def test_entries_pass_the_freedesktop_checks(self):
        for entry in ("tirvel.desktop",):
            r = subprocess.run(["desktop-file-validate", os.path.join(DESKTOP, entry)], capture_output=True,
                               text=True)
            self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        r = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic",
                            os.path.join(DESKTOP, "invalid.tirvel.tirvel.metainfo.xml")], capture_output=True, text=True)
        findings = [line.split()[2] for line in r.stdout.splitlines()
                    if line.strip()[:2] in ("E:", "W:", "I:", "P:")]
        # Only a note on the id's domain is left: the reserved .invalid one,
        # which AppStream does not know (the project has none of its own).
        # AppStream before 1.0 does not know the developer's element that 1.0
        # asks for.
        version = re.search(r"(\d+)\.(\d+)", subprocess.run(["appstreamcli", "--version"], capture_output=True,
                                                              text=True).stdout).groups()
        expected = ["cid-maybe-not-rdns"] + (["unknown-tag"] if int(version[0]) < 1 else [])
        self.assertEqual(findings, expected, r.stdout)
        # As lintian checks the package: the installed tree, without the
        # notes, passes.
        prefix = install(self)
        r = subprocess.run(["appstreamcli", "validate-tree", "--no-net", prefix], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_types_and_the_viewer_offered_after_installation(self):
        prefix = install(self)
        home = tempfile.mkdtemp(prefix="tirvel-home-")
        self.addCleanup(shutil.rmtree, home, True)
        env = desktop_env(prefix, home)
        folder = os.path.join(home, "samples")
        os.mkdir(folder)
        files = {
            "bell.voc": (voc_file(h.noise(2000, seed=41)), "audio/x-voc"),
            "tone.wav": (wav_header() + h.noise(2000, seed=42), None),  # the system's WAV type
            "bell.sam": (h.noise(2000, seed=43), SIGNED),
            "DRUMLOOP.SAM": (h.noise(2000, seed=44), SIGNED),
            "sweep.raw": (h.noise(2000, seed=45), UNSIGNED),
            # Other programs' files of the same names stay theirs.
            "letter.sam": (b"[ver]\r\n\t4\r\n[sty]\r\n\tBody Text\r\nDear reader,\r\n", "application/x-amipro"),
            "camera.raw": (b"IIU\x00\x08\x00\x00\x00" + h.noise(2000, seed=46), "image/x-panasonic-rw"),
        }
        for name, (data, expected) in files.items():
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            if expected is None:
                expected = wave = system_type(path)
                self.assertIn(wave, ("audio/x-wav", "audio/vnd.wave"))
            with self.subTest(name):
                r = subprocess.run(["gio", "info", "-a", "standard::content-type", path], env=env,
                                   capture_output=True, text=True, check=True)
                self.assertIn("standard::content-type: " + expected + "\n", r.stdout)
        for mime in (SIGNED, UNSIGNED):
            with self.subTest(mime):
                r = subprocess.run(["gio", "mime", mime], env=env, capture_output=True, text=True, check=True)
                self.assertIn("Default application for “%s”: tirvel.desktop\n" % mime, r.stdout)
        # A WAV file, under the type this system gives it, offers the viewer.
        r = subprocess.run(["gio", "mime", wave], env=env, capture_output=True, text=True, check=True)
        self.assertIn("\ttirvel.desktop\n", r.stdout.partition("Registered applications:\n")[2])

    def test_music_keeps_its_player(self):
        # A player installed beside the viewer, in the same folder, whose
        # name sorts after ours: it stays the default for WAV and VOC in
        # every desktop's lookup, and the viewer is still offered after it.
        prefix = install(self)
        applications = os.path.join(prefix, "share", "applications")
        with open(os.path.join(applications, "vlc.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Player\nExec=true %U\n"
                    "MimeType=audio/x-wav;audio/x-voc;audio/vnd.wave;\n")
        subprocess.run(["update-desktop-database", applications], check=True, capture_output=True)
        home = tempfile.mkdtemp(prefix="tirvel-home-")
        self.addCleanup(shutil.rmtree, home, True)
        env = desktop_env(prefix, home)
        for mime in ("audio/x-wav", "audio/vnd.wave", "audio/x-voc"):
            for desktop in ("XFCE", "MATE", "LXDE", "GNOME", "X-Generic"):
                with self.subTest(mime=mime, desktop=desktop):
                    r = subprocess.run(["xdg-mime", "query", "default", mime],
                                       env=dict(env, XDG_CURRENT_DESKTOP=desktop), capture_output=True,
                                       text=True)
                    self.assertEqual(r.stdout.strip(), "vlc.desktop")
            with self.subTest(mime=mime, lookup="gio"):
                r = subprocess.run(["gio", "mime", mime], env=env, capture_output=True, text=True, check=True)
                default, _, rest = r.stdout.partition("Registered applications:\n")
                self.assertIn(": vlc.desktop", default)
                registered = [line.strip() for line in rest.split("Recommended")[0].splitlines()]
                self.assertEqual(registered[:2], ["vlc.desktop", "tirvel.desktop"], r.stdout)
        # Without a player GIO takes the viewer as the default through the
        # parent type, yet the generic lookup that xdg-open uses on XFCE and
        # LXDE names no default for music.
        os.remove(os.path.join(applications, "vlc.desktop"))
        subprocess.run(["update-desktop-database", applications], check=True, capture_output=True)
        for mime in ("audio/x-wav", "audio/vnd.wave", "audio/x-voc"):
            with self.subTest(mime=mime, player=None):
                r = subprocess.run(["gio", "mime", mime], env=env, capture_output=True, text=True, check=True)
                self.assertIn("Default application for “%s”: tirvel.desktop\n" % mime, r.stdout)
        with open(os.path.join(applications, "mimeinfo.cache")) as f:
            cache = f.read()
        for mime in ("audio/x-wav", "audio/vnd.wave", "audio/x-voc"):
            self.assertNotIn(mime, cache)


class TumblerTest(h.TestCase):
    """The real thumbnail service runs the installed entry."""

    def test_tumbler_makes_first_page_thumbnails(self):
        prefix = install(self)
        home = tempfile.mkdtemp(prefix="tirvel-home-")
        self.addCleanup(shutil.rmtree, home, True)
        env = desktop_env(prefix, home)
        # A private session bus; it starts tumbler itself, as a desktop's bus
        # does, at the first call. Tumbler's signals go to the caller alone:
        # a monitor of the bus sees them.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.kill)
        self.addCleanup(bus.stdout.close)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        monitor = subprocess.Popen(["dbus-monitor", "--session",
                                    "type='signal',interface='org.freedesktop.thumbnails.Thumbnailer1'"],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(monitor.wait)
        self.addCleanup(monitor.kill)
        self.addCleanup(monitor.stdout.close)
        cases = [("bell.sam", h.noise(3000, seed=51), True, SIGNED),
                 ("sweep.raw", h.noise(3000, seed=52), False, UNSIGNED),
                 ("drum.voc", voc_file(h.noise(3000, seed=53)), False, "audio/x-voc")]
        uris = []
        for name, data, _, _ in cases:
            uris.append("file://" + urllib.parse.quote(self.files.make(name, data)))
        queue = ["gdbus", "call", "--session", "--dest", "org.freedesktop.thumbnails.Thumbnailer1",
                 "--object-path", "/org/freedesktop/thumbnails/Thumbnailer1", "--method",
                 "org.freedesktop.thumbnails.Thumbnailer1.Queue",
                 "[%s]" % ",".join('"%s"' % u for u in uris),
                 "[%s]" % ",".join('"%s"' % c[3] for c in cases), "normal", "default", "0"]
        # tumblerd takes a moment to own its name; the call waits for it.
        h.wait_until(lambda: subprocess.run(queue, env=env, capture_output=True).returncode == 0,
                     "tumbler did not take the queue", 20.0, poll=0.2)
        ready, errors, seen = set(), [], []

        def signals():
            while len(ready) < len(uris):
                readable, _, _ = select.select([monitor.stdout], [], [], 0.1)
                if not readable:
                    return None
                chunk = os.read(monitor.stdout.fileno(), 65536).decode()
                if not chunk:
                    raise AssertionError("the monitor ended: %r" % seen)
                seen.append(chunk)
                # One message a paragraph: its header line, then its arguments.
                messages = re.split(r"\n(?=\S)", "".join(seen))
                errors[:] = [m for m in messages if "member=Error" in m]
                ready.update(u for m in messages if "member=Ready" in m for u in uris if '"%s"' % u in m)
            return True
        try:
            h.wait_until(signals, "tumbler's Ready signals", 60.0, poll=0.05)
        except AssertionError:
            pass  # said below, with what was seen
        self.assertEqual(errors, [])
        self.assertEqual(ready, set(uris), "no Ready signal for every file: %r" % seen)
        for (name, data, signed, _), uri in zip(cases, uris):
            with self.subTest(name):
                png = os.path.join(home, "cache", "thumbnails", "normal", hashlib.md5(uri.encode()).hexdigest() +
                                   ".png")
                self.assertIsNone(first_difference_of_rows(png_colours(png), expected_thumbnail(data, signed, 128)))


def launched(prefix, args):
    """The pid of the installed viewer running with args, once there is one:
    the program by its file, since a desktop may start it by its name on
    PATH or by its absolute path (glib 2.84 does)."""
    binary = os.path.join(prefix, "bin", "tirvel")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % pid) != binary:
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")[:-1]
        except OSError:
            continue
        if [os.fsdecode(a) for a in argv[1:]] == list(args):
            return int(pid)
    return None


def running(pid):
    """pid runs (a zombie, which nobody here may reap, has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class OpenFromTheDesktopTest(h.TestCase):
    def session(self):
        """The installed files, an X server, and the environment of a desktop
        session on it."""
        prefix = install(self)
        home = tempfile.mkdtemp(prefix="tirvel-home-")
        self.addCleanup(shutil.rmtree, home, True)
        x = h.XServer()
        self.addCleanup(x.close)
        env = desktop_env(prefix, home)
        env["DISPLAY"] = x.display
        env.pop("WAYLAND_DISPLAY", None)
        return prefix, x, env

    def viewer_started(self, prefix, args):
        """The pid of the installed viewer the desktop started (found on PATH,
        as the entry's Exec names it), killed at the end."""
        pid = h.wait_until(lambda: launched(prefix, args), "the desktop did not start the viewer", 20.0,
                           poll=0.1)
        self.addCleanup(lambda: subprocess.run(["kill", str(pid)], capture_output=True))
        return pid

    def test_the_menu_entry_shows_its_text_in_a_window(self):
        # As a desktop's menu starts it: no file, no terminal anywhere (a
        # session of its own, standard streams not terminals).
        prefix, x, env = self.session()
        entry = os.path.join(prefix, "share", "applications", "tirvel.desktop")
        missing = os.path.join(self.files.dir, "NOPE.RAW")
        for args, expected in (((), h.text_screen(h.USAGE)), ((missing,), h.Screen())):
            with self.subTest(args=args):
                started = subprocess.run(["gio", "launch", entry, *args], env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True, timeout=20)
                self.assertEqual(started.returncode, 0)
                pid = self.viewer_started(prefix, args)
                window = h.window_of_process(x, pid)
                h.wait_until(lambda: h.first_difference(h.window_screen(x, window)[0], expected.px),
                             "the text mode in the window", 20.0, accept=h.is_none)
                time.sleep(0.5)
                self.assertTrue(running(pid), "the run ended before a key")
                x.key("space")
                h.wait_until(lambda: not running(pid), "the run did not end", 10.0)

    def test_gio_open_shows_the_file_in_the_window(self):
        prefix, x, env = self.session()
        data = h.noise(4000, seed=61)
        path = self.files.make("drum.raw", data)
        # The viewer keeps gio's output open: gio's status is all that is read.
        opened = subprocess.run(["gio", "open", path], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=20)
        self.assertEqual(opened.returncode, 0)
        window = h.window_of_process(x, self.viewer_started(prefix, (path,)))
        expected = h.page_of(data, False, 0)
        h.wait_until(lambda: h.first_difference(h.window_screen(x, window)[0], expected.px),
                     "the window's first page", 20.0, accept=h.is_none)


if __name__ == "__main__":
    h.main()
