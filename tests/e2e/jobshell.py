"""A minimal job-control shell for one command: it makes the pseudo-terminal
on standard input its controlling terminal, runs the command in its own
foreground process group, and reports on standard output when the command
stops or ends. Writing "fg" to the pipe whose read end is named by
JOBSHELL_CONTROL continues a stopped command in the
foreground, as a shell's fg does."""

import fcntl
import os
import signal
import sys
import termios

os.setsid()
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
control = os.fdopen(int(os.environ["JOBSHELL_CONTROL"]), "r")

child = os.fork()
if child == 0:
    # Both sides put the child's group in the foreground, as shells do: the
    # command may reach its first tcsetattr before the parent runs again,
    # and from a background group that stops it (SIGTTOU) at its start.
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
try:
    os.setpgid(child, child)
except PermissionError:
    pass  # the child has run its command: it set its group itself
os.tcsetpgrp(0, child)
while True:
    _, status = os.waitpid(child, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.tcsetpgrp(0, os.getpgrp())
        print("stopped", flush=True)
        if control.readline().strip() == "fg":
            os.tcsetpgrp(0, child)
            os.killpg(child, signal.SIGCONT)
        continue
    print("exit %d" % (os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)), flush=True)
    break
