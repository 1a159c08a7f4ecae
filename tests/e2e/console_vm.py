"""A QEMU machine with a Linux text console, for the console tests: Debian's
own kernel (fetched once into the build's cache), an initramfs of busybox,
the built tirvel and its libraries, a shell on tty1 and tty2 as on a PC
booted to a text login, and a shell on the serial line for the test. Keys
go in through QMP's send-key, as a keyboard types them; the screen comes out
through QMP's screendump, as the monitor shows it."""

import glob
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

import harness as h

BUILD = os.environ.get("TIRVEL_BUILD", os.path.join(h.TOP, "build"))
CACHE = os.path.join(BUILD, "console-vm")
PROBE = os.environ.get("TIRVEL_CONSOLE_PROBE", os.path.join(BUILD, "tests", "console_probe"))
# The graphics modules and what they need; evdev is not needed: keys come
# through the tty.
MODULES = ("virtio_pci", "bochs", "virtio-gpu")
# Groups as Debian has them: "viewer" is in video, "person" is not.
PASSWD = ("root:x:0:0:root:/root:/bin/sh\nperson:x:1000:1000:person:/tmp:/bin/sh\n"
          "viewer:x:1001:1001:viewer:/tmp:/bin/sh\n")
GROUP = "root:x:0:\ntty:x:5:\nvideo:x:44:viewer\nperson:x:1000:\nviewer:x:1001:\n"
# The VT shells' own commands, typed by the tests: tirvel with the arguments
# in /tmp/args, as root (r), as a user outside the video group (p) or in it
# (v), its status and what it said on standard error written down; the
# shell's pid, for a hangup.
SHRC = r"""echo $$ > /tmp/shell$(tty | sed 's|/dev/tty||')
r() { /bin/tirvel $(cat /tmp/args) 2>/tmp/err; echo "exit $?" > /tmp/st; }
p() { su person -c "/bin/tirvel $(cat /tmp/args) 2>/tmp/err"; echo "exit $?" > /tmp/st; }
v() { su viewer -c "/bin/tirvel $(cat /tmp/args) 2>/tmp/err"; echo "exit $?" > /tmp/st; }
"""

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root TERM=linux ENV=/etc/shrc
mkdir -p /proc /sys /dev /tmp /root /home/person
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp
chmod 1777 /tmp
for m in %(modules)s; do modprobe $m 2>/dev/null; done
i=0
while [ ! -e /dev/dri/card0 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
# As udev leaves them on Debian.
chgrp video /dev/dri/card0 /dev/fb0 2>/dev/null
chmod 660 /dev/dri/card0 /dev/fb0 2>/dev/null
# A shell on tty1 and on tty2 (the kernel switches only to a VT someone has open).
for t in 1 2; do
  (while true; do setsid -c probe default-signals /bin/sh -i </dev/tty$t >/dev/tty$t 2>&1; sleep 0.2; done) &
done
stty -F /dev/ttyS0 -echo raw 2>/dev/null
echo TIRVEL-VM-READY >/dev/ttyS0
# The test's shell: a line a command, no prompt, no echo, no job control.
exec sh -c 'while read -r line; do eval "$line"; done' </dev/ttyS0 >/dev/ttyS0 2>&1
"""


def kernel():
    """(vmlinuz, modules root, version) of Debian's current kernel package,
    fetched and unpacked once into the build's cache."""
    root = os.path.join(CACHE, "root")
    done = os.path.join(CACHE, "unpacked")
    if not os.path.exists(done):
        shutil.rmtree(CACHE, ignore_errors=True)
        os.makedirs(CACHE)
        depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True,
                                 check=True).stdout
        package = re.search(r"Depends: (linux-image-\S+-amd64)", depends).group(1)
        subprocess.run(["apt-get", "download", "-q", package], cwd=CACHE, check=True, capture_output=True)
        deb = glob.glob(os.path.join(CACHE, package + "_*.deb"))[0]
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        os.remove(deb)
        # Debian 13's package puts its modules under usr/lib, as a system
        # with a merged /usr has them: lib is usr/lib there.
        if not os.path.exists(os.path.join(root, "lib")) and os.path.isdir(os.path.join(root, "usr", "lib")):
            os.symlink(os.path.join("usr", "lib"), os.path.join(root, "lib"))
        version = os.listdir(os.path.join(root, "lib", "modules"))[0]
        subprocess.run(["busybox", "depmod", "-b", root, version], check=True)
        open(done, "w").close()
    version = os.listdir(os.path.join(root, "lib", "modules"))[0]
    return os.path.join(root, "boot", "vmlinuz-" + version), root, version


def library_closure(binary):
    """The shared libraries a binary loads, by the paths the loader finds them at."""
    out = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    paths = []
    for line in out.splitlines():
        m = re.search(r"=> (/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if m:
            paths.append(m.group(1))
    return paths


def module_closure(root, version):
    """The module files of MODULES and everything they depend on, and their
    lines of modules.dep."""
    base = os.path.join(root, "lib", "modules", version)
    deps = {}
    with open(os.path.join(base, "modules.dep")) as f:
        for line in f:
            name, _, rest = line.partition(":")
            deps[name] = rest.split()
    # Debian 13 compresses its modules (.ko.xz), and builds virtio_pci into
    # its kernel: a built-in one has nothing to load.
    by_module = {os.path.basename(k).split(".ko")[0].replace("-", "_"): k for k in deps}
    with open(os.path.join(base, "modules.builtin")) as f:
        builtin = {os.path.basename(line.strip()).split(".ko")[0].replace("-", "_") for line in f}
    wanted, lines = set(), []
    for m in MODULES:
        if m.replace("-", "_") in builtin:
            continue
        path = by_module[m.replace("-", "_")]
        for p in [path] + deps[path]:
            if p not in wanted:
                wanted.add(p)
                lines.append("%s: %s\n" % (p, " ".join(deps[p])))
    return base, sorted(wanted), lines


def make_initramfs(path, files):
    """An uncompressed newc archive: busybox, tirvel, the probe, their
    libraries, the modules, the init, and files (name in /data -> bytes)."""
    vmlinuz, root, version = kernel()
    tree = tempfile.mkdtemp(prefix="tirvel-vm-root-")
    os.chmod(tree, 0o755)  # the machine's root, which every user walks through
    try:
        def put(source, target):
            dest = os.path.join(tree, target.lstrip("/"))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy(source, dest)

        put("/bin/busybox", "/bin/busybox")
        for binary, name in ((h.TIRVEL, "/bin/tirvel"), (PROBE, "/bin/probe")):
            put(binary, name)
            for lib in library_closure(binary):
                put(lib, lib)
        base, modules, lines = module_closure(root, version)
        for m in modules:
            put(os.path.join(base, m), os.path.join("/lib/modules", version, m))
        with open(os.path.join(tree, "lib", "modules", version, "modules.dep"), "w") as f:
            f.writelines(lines)
        os.makedirs(os.path.join(tree, "etc"))
        with open(os.path.join(tree, "etc", "passwd"), "w") as f:
            f.write(PASSWD)
        with open(os.path.join(tree, "etc", "group"), "w") as f:
            f.write(GROUP)
        with open(os.path.join(tree, "etc", "shrc"), "w") as f:
            f.write(SHRC)
        os.makedirs(os.path.join(tree, "data"))
        for name, data in files.items():
            with open(os.path.join(tree, "data", name), "wb") as f:
                f.write(data)
        init = os.path.join(tree, "init")
        with open(init, "w") as f:
            f.write(INIT % {"modules": " ".join(MODULES)})
        os.chmod(init, 0o755)
        with open(path, "wb") as out:
            names = subprocess.run("find . | sort", shell=True, cwd=tree, capture_output=True, check=True).stdout
            subprocess.run(["busybox", "cpio", "-o", "-H", "newc"], cwd=tree, input=names, stdout=out,
                           stderr=subprocess.DEVNULL, check=True)
        return vmlinuz
    finally:
        shutil.rmtree(tree, ignore_errors=True)


class Machine:
    """One booted machine with the given card: "std" (bochs-drm) or "virtio"
    (virtio-gpu)."""

    def __init__(self, card, files):
        self.dir = tempfile.mkdtemp(prefix="tirvel-vm-")
        initrd = os.path.join(self.dir, "initrd")
        vmlinuz = make_initramfs(initrd, files)
        self.qmp_path = os.path.join(self.dir, "qmp")
        self.serial_path = os.path.join(self.dir, "serial")
        graphics = ["-vga", "std"] if card == "std" else ["-vga", "none", "-device", "virtio-gpu-pci"]
        self.log = open(os.path.join(self.dir, "qemu.log"), "wb")
        self.proc = subprocess.Popen(
            ["qemu-system-x86_64", "-accel", "tcg,thread=multi", "-cpu", "max", "-smp", "2", "-m", "1024",
             "-kernel", vmlinuz, "-initrd", initrd, "-append", "console=ttyS0 loglevel=3 panic=-1",
             # Stopped until both sockets are connected: what the guest
             # writes to a serial line nobody is connected to yet is lost.
             "-S", "-display", "none", "-no-reboot", "-monitor", "none", "-nic", "none",
             "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
             "-chardev", "socket,id=serial0,path=%s,server=on,wait=off" % self.serial_path,
             "-serial", "chardev:serial0"] + graphics,
            stdout=self.log, stderr=subprocess.STDOUT)
        self.qmp = self._connect(self.qmp_path)
        self.qmp_file = self.qmp.makefile("rb")
        self._qmp_reply()  # the greeting
        self.qmp_command("qmp_capabilities")
        self.serial = self._connect(self.serial_path)
        self.serial_buffer = b""
        self.qmp_command("cont")
        self._read_serial_until(b"TIRVEL-VM-READY", 120)
        self.shot_number = 0

    def _connect(self, path):
        def attempt():
            if self.proc.poll() is not None:
                raise AssertionError("qemu ended: %s" % open(self.log.name, "rb").read()[-2000:])
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        return h.wait_until(attempt, "qemu's socket %s" % path, 30, errors=(OSError,))

    def _qmp_reply(self):
        while True:
            line = self.qmp_file.readline()
            if not line:
                raise AssertionError("QMP closed")
            message = json.loads(line)
            if "event" not in message:
                return message

    def qmp_command(self, name, **arguments):
        command = {"execute": name}
        if arguments:
            command["arguments"] = arguments
        self.qmp.sendall(json.dumps(command).encode() + b"\n")
        reply = self._qmp_reply()
        if "error" in reply:
            raise AssertionError("QMP %s: %s" % (name, reply["error"]))
        return reply.get("return")

    def _read_serial_until(self, marker, timeout):
        end = time.monotonic() + timeout
        while marker not in self.serial_buffer:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("the serial line did not say %r (last: %r)" % (marker, self.serial_buffer[-500:]))
            self.serial.settimeout(left)
            try:
                data = self.serial.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise AssertionError("the serial line closed")
            self.serial_buffer += data
        before, _, self.serial_buffer = self.serial_buffer.partition(marker)
        return before

    def sh(self, command, timeout=60):
        """Runs a command in the serial shell: (status, output)."""
        self.shot_number += 1
        marker = "@@%d@@" % self.shot_number
        # Quoted apart, so that an echo of the command line is not the marker.
        self.serial.sendall(("%s; echo \"@@\"\"%d@@$?@@\"\n" % (command, self.shot_number)).encode())
        out = self._read_serial_until(marker.encode(), timeout)
        status = self._read_serial_until(b"@@", timeout)
        return int(status), out.replace(b"\r\n", b"\n").decode(errors="replace")

    def keys(self, *combos):
        """Types each combination in turn: a qcode ("ret", "esc", "right")
        or several held together ("ctrl-alt-f2")."""
        for combo in combos:
            keys = [{"type": "qcode", "data": k} for k in combo.split("-")] if combo != "minus" else \
                [{"type": "qcode", "data": "minus"}]
            self.qmp_command("send-key", keys=keys)

    def type_line(self, text):
        names = {" ": "spc", "/": "slash", ".": "dot", "-": "minus", "\n": "ret"}
        self.keys(*[names.get(c, c) for c in text])

    def screen(self):
        """(width, height, rgb) of the monitor now."""
        path = os.path.join(self.dir, "screen.ppm")
        self.qmp_command("screendump", filename=path)
        with open(path, "rb") as f:
            return h.read_ppm(f.read())

    def close(self):
        try:
            self.proc.kill()
            self.proc.wait(10)
        except OSError:
            pass
        self.log.close()
        for s in (getattr(self, "qmp", None), getattr(self, "serial", None)):
            if s:
                s.close()
        shutil.rmtree(self.dir, ignore_errors=True)
