// The conversation with tmux: one child process, `tmux display-message` with
// a fixed argument list and no shell, whose answer caps.cpp reads.
#include "display/terminal/tmux.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

bool tmux_ask_pane(tmux_pane* pane_out)
{
    const char* pane = std::getenv("TMUX_PANE");
    int out[2];
    if (pane == nullptr || pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char tmux[] = "tmux";
    char display[] = "display-message";
    char print[] = "-p";
    char target[] = "-t";
    char* argv[] = {tmux, display, print, target, const_cast<char*>(pane), const_cast<char*>(tmux_pane_format),
                    nullptr};
    pid_t child = -1;
    const bool spawned = posix_spawnp(&child, "tmux", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char text[256] = {};
    if (spawned) {
        size_t got = 0;
        // A tmux that does not answer within a second is not waited for.
        pollfd p = {out[0], POLLIN, 0};
        while (got < sizeof text - 1 && poll(&p, 1, 1000) > 0) {
            const ssize_t n = read(out[0], text + got, sizeof text - 1 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(out[0]);
    return parse_tmux_pane(text, pane_out);
}
