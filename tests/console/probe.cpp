// What the console tests ask inside the virtual machine, where there is
// only a busybox shell: a VT's modes, a DRM master of another program, and
// a program run as a job whose end (status or signal) is written to a file.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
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

// The program as a job of the shell that runs us, with the signals a
// terminal sends at their defaults; we outlive its Ctrl+C and SIGHUP to
// tell how it ended.
int run(const char* status_file, char** argv)
{
    const pid_t child = fork();
    if (child == 0) {
        const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGUSR1, SIGUSR2};
        for (const int s : signals) {
            signal(s, SIG_DFL);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    FILE* out = std::fopen(status_file, "w");
    if (out == nullptr) {
        return 1;
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(out, "signal %d\n", WTERMSIG(status));
    } else {
        std::fprintf(out, "exit %d\n", WEXITSTATUS(status));
    }
    std::fclose(out);
    return 0;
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
    if (argc >= 4 && std::strcmp(argv[1], "run") == 0) {
        return run(argv[2], argv + 3);
    }
    std::fprintf(stderr, "usage: probe modes TTY | hold CARD | run STATUS PROGRAM [ARG...]\n");
    return 2;
}
