"""What a user installs: cmake --install into a temporary prefix, and the
Debian package from CPack unpacked into a fresh root, then run there."""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

import harness as h

BUILD = os.environ.get("TIRVEL_BUILD", os.path.join(h.TOP, "build"))


def run(command):
    """What command writes to standard output; when it fails, the failure
    shows its status and all it said."""
    p = subprocess.run(command, capture_output=True, text=True)
    if p.returncode != 0:
        raise AssertionError("%s: status %d\n%s%s" % (" ".join(command), p.returncode, p.stdout, p.stderr))
    return p.stdout


def run_usage(binary):
    """The installed binary without an argument, in a pseudo-terminal: the
    usage text, then a key ends it."""
    r = h.Run([], command=[binary])
    try:
        if not r.wait_key_mode():
            raise AssertionError("not waiting for a key: %r" % r.errors())
        r.type(b"q")
        code = r.wait(5)
        return code, r.output(), r.tty_as_at_start()
    finally:
        r.close()


class PackageTest(unittest.TestCase):
    def folder(self, prefix):
        """A temporary folder, removed when the test ends however it ends."""
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def test_install_into_a_prefix(self):
        prefix = self.folder("tirvel-prefix-")
        run(["cmake", "--install", BUILD, "--prefix", prefix])
        binary = os.path.join(prefix, "bin", "tirvel")
        man = os.path.join(prefix, "share", "man", "man1", "tirvel.1.gz")
        self.assertTrue(os.access(binary, os.X_OK))
        with gzip.open(man, "rt") as f:
            page = f.read()
        for section in (".SH SYNOPSIS", ".SH KEYS", ".SH DISPLAY", ".SH EXIT STATUS", ".SH EXAMPLES"):
            self.assertIn(section, page)
        for doc in ("copyright", "changelog.gz", "examples/bell.sam", "examples/sweep.raw", "examples/DRUMLOOP.SAM"):
            self.assertTrue(os.path.exists(os.path.join(prefix, "share", "doc", "tirvel", doc)), doc)
        self.assertEqual(run_usage(binary), (0, h.USAGE, True))

    def test_debian_package_installs_and_runs(self):
        out = self.folder("tirvel-deb-")
        run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out])
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])
        info = run(["dpkg-deb", "-f", deb, "Package", "Depends", "Recommends"])
        self.assertIn("Package: tirvel", info)
        for library in ("libsdl2-2.0-0", "libwayland-client0", "libpng16-16", "libc6"):
            self.assertIn(library, info)
        # Title bar and close button on Wayland, as Debian's SDL programs recommend.
        self.assertRegex(info, r"Recommends:.*libdecor-0-plugin-1-cairo")
        root = self.folder("tirvel-root-")
        run(["dpkg-deb", "-x", deb, root])
        listing = run(["dpkg-deb", "-c", deb])
        self.assertIn("./usr/bin/tirvel", listing)
        self.assertIn("./usr/share/man/man1/tirvel.1.gz", listing)
        self.assertIn("./usr/share/doc/tirvel/examples/bell.sam", listing)
        # The DOS build goes along, made by the build itself: the one file
        # in its folder, the .COM the build made.
        self.assertEqual(os.listdir(os.path.join(root, "usr/share/tirvel/dos")), ["TIRVEL.COM"])
        with open(os.path.join(BUILD, "dos", "TIRVEL.COM"), "rb") as built, \
                open(os.path.join(root, "usr/share/tirvel/dos/TIRVEL.COM"), "rb") as f:
            packaged = f.read()
            self.assertEqual(packaged, built.read())
        self.assertGreater(len(packaged), 1000)
        # The desktop's files, where the freedesktop tools and triggers look.
        for path in ("usr/bin/tirvel-thumbnailer", "usr/share/man/man1/tirvel-thumbnailer.1.gz",
                     "usr/share/applications/tirvel.desktop", "usr/share/thumbnailers/tirvel.thumbnailer",
                     "usr/share/mime/packages/tirvel.xml", "usr/share/metainfo/invalid.tirvel.tirvel.metainfo.xml",
                     "usr/share/icons/hicolor/scalable/apps/tirvel.svg",
                     "usr/share/icons/hicolor/16x16/apps/tirvel.png",
                     "usr/share/icons/hicolor/512x512/apps/tirvel.png"):
            self.assertIn("./" + path + "\n", listing + "\n")
        self.assertEqual(run_usage(os.path.join(root, "usr", "bin", "tirvel")), (0, h.USAGE, True))
        # Debian's own check of the package: no errors and no warnings.
        # lintian keeps its scratch files in TMPDIR: ours, removed with the test.
        lint = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True, text=True,
                              env=dict(os.environ, TMPDIR=self.folder("tirvel-lintian-")))
        findings = [line for line in lint.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(findings, [])
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)


if __name__ == "__main__":
    h.main()
