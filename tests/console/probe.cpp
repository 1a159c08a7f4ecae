// What the console tests ask inside the virtual machine, where there is
// only a busybox shell: a VT's modes, a DRM master of another program, and
// a shell whose jobs get the terminal's signals.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xf86drm.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

int modes(const char* tty)
{
    const int fd = open(tty, O_RDWR | O_NOCTTY);
    int kd = -1;
    vt_mode switching = {};
    if (fd < 0 || ioctl(fd, KDGETMODE, &kd) != 0 || ioctl(fd, VT_GETMODE, &switching) != 0) {
        std::perror(tty);
        return 1;
    }
    std::printf("kd=%s vt=%s\n", kd == KD_TEXT ? "text" : kd == KD_GRAPHICS ? "graphics" : "other",
                switching.mode == VT_AUTO ? "auto" : switching.mode == VT_PROCESS ? "process" : "other");
    return 0;
}

// Holds the card as its master (the first to open it) until killed, as an
// X server would.
int hold(const char* card)
{
    const int fd = open(card, O_RDWR);
    if (fd < 0) {
        std::perror(card);
        return 1;
    }
    std::printf("%s\n", drmIsMaster(fd) ? "master" : "not master");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}

// The program with the signals a terminal sends at their defaults: a shell
// started in the background by init inherits SIGINT and SIGQUIT ignored,
// and keeps them so for every job.
int with_default_signals(char** argv)
{
    const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
    for (const int s : signals) {
        signal(s, SIG_DFL);
    }
    execv(argv[0], argv);
    std::perror(argv[0]);
    return 127;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "modes") == 0) {
        return modes(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        return hold(argv[2]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "default-signals") == 0) {
        return with_default_signals(argv + 2);
    }
    std::fprintf(stderr, "usage: probe modes TTY | hold CARD | default-signals PROGRAM [ARG...]\n");
    return 2;
}
