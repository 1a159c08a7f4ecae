// Keys from standard input. While a key is awaited a terminal is in
// non-canonical, no-echo mode; at every other moment, and on every way out
// (exit, the quit signals, Ctrl+Z), it has the state it had at start-up.
#include "terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Long enough for the rest of a key sequence to arrive over a slow link, short
// enough that a lone Escape feels immediate.
constexpr int escape_timeout_ms = 50;

bool started;
bool have_start_state;
termios start_state;
termios key_state;
volatile sig_atomic_t in_key_mode;
volatile sig_atomic_t quit_signal;

uint8_t pending[256];
size_t pending_length;
bool input_ended;

void on_quit_signal(int signal_number)
{
    quit_signal = signal_number;
    if (in_key_mode && have_start_state) {
        const int saved_errno = errno;
        tcsetattr(STDIN_FILENO, TCSANOW, &start_state);
        errno = saved_errno;
    }
}

void install(int signal_number, void (*handler)(int), int flags)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Ctrl+Z: give the terminal back before stopping, take key mode again after fg.
void on_stop_signal(int)
{
    const int saved_errno = errno;
    if (in_key_mode && have_start_state) {
        tcsetattr(STDIN_FILENO, TCSANOW, &start_state);
    }
    install(SIGTSTP, SIG_DFL, 0);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Continued.
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    if (in_key_mode && have_start_state) {
        tcsetattr(STDIN_FILENO, TCSANOW, &key_state);
    }
    errno = saved_errno;
}

void on_continue_signal(int)
{
    const int saved_errno = errno;
    if (in_key_mode && have_start_state) {
        tcsetattr(STDIN_FILENO, TCSANOW, &key_state);
    }
    errno = saved_errno;
}

void enter_key_mode()
{
    if (!have_start_state) {
        return;
    }
    in_key_mode = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &key_state);
}

void leave_key_mode()
{
    if (!have_start_state) {
        return;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &start_state);
    in_key_mode = 0;
}

enum wait_result { input_ready, timed_out, interrupted };

// Waits for input without losing a quit signal that arrives just before the
// wait begins: the quit signals are blocked except inside ppoll.
wait_result wait_for_input(int timeout_ms)
{
    sigset_t quit_set;
    sigset_t old_set;
    sigemptyset(&quit_set);
    sigaddset(&quit_set, SIGINT);
    sigaddset(&quit_set, SIGTERM);
    sigaddset(&quit_set, SIGHUP);
    sigprocmask(SIG_BLOCK, &quit_set, &old_set);
    wait_result result = interrupted;
    if (!quit_signal) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        const int ready = ppoll(&input, 1, timeout_ms < 0 ? nullptr : &timeout, &old_set);
        result = ready > 0 ? input_ready : ready == 0 ? timed_out : interrupted;
    }
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    return result;
}

// Reads what is there; false when the input has ended or failed for good.
bool read_more()
{
    if (pending_length == sizeof pending) {
        return true;
    }
    const ssize_t got = read(STDIN_FILENO, pending + pending_length, sizeof pending - pending_length);
    if (got > 0) {
        pending_length += static_cast<size_t>(got);
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    input_ended = true;
    return false;
}

void take(size_t count)
{
    std::memmove(pending, pending + count, pending_length - count);
    pending_length -= count;
}

bool wait_for_key(key_codes* key)
{
    for (;;) {
        if (quit_signal) {
            return false;
        }
        if (pending_length > 0) {
            size_t taken = decode_terminal_key(pending, pending_length, input_ended, key);
            if (taken == 0) {
                // The start of a sequence: the rest comes at once or never.
                const wait_result waited = wait_for_input(escape_timeout_ms);
                if (waited == input_ready) {
                    read_more();
                    continue;
                }
                if (waited == interrupted) {
                    continue;
                }
                taken = decode_terminal_key(pending, pending_length, true, key);
            }
            take(taken);
            return true;
        }
        if (input_ended) {
            return false;
        }
        if (wait_for_input(-1) == input_ready) {
            read_more();
        }
    }
}

}  // namespace

void terminal_startup()
{
    if (started) {
        return;
    }
    started = true;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &start_state) == 0) {
        have_start_state = true;
        key_state = start_state;
        key_state.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        key_state.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
        key_state.c_cc[VMIN] = 1;
        key_state.c_cc[VTIME] = 0;
    }
    std::atexit(terminal_restore);
    // No SA_RESTART: a read blocked on a slow pipe must give up at once.
    install(SIGINT, on_quit_signal, 0);
    install(SIGTERM, on_quit_signal, 0);
    install(SIGHUP, on_quit_signal, 0);
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    install(SIGCONT, on_continue_signal, SA_RESTART);
    // Output to a closed pipe must not kill the run: it still ends with status 0.
    install(SIGPIPE, SIG_IGN, 0);
}

void terminal_restore()
{
    if (have_start_state) {
        tcsetattr(STDIN_FILENO, TCSANOW, &start_state);
        in_key_mode = 0;
    }
}

bool terminal_read_key(key_codes* key)
{
    terminal_startup();
    enter_key_mode();
    const bool got = wait_for_key(key);
    leave_key_mode();
    return got;
}

bool quit_requested()
{
    return quit_signal != 0;
}
