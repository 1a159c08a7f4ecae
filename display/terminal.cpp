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
volatile sig_atomic_t redraw_signal;
volatile sig_atomic_t picture_fd = -1;
volatile sig_atomic_t query_fd = -1;
termios query_saved;
termios query_state;

constexpr char enter_picture[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char leave_picture[] = "\x1b[?25h\x1b[?1049l";

void write_all(int fd, const char* text, size_t length, int wait_ms);

constexpr int exit_write_ms = 200;

uint8_t pending[2 * longest_answer];
size_t pending_length;
bool input_ended;

// For the signal handlers (async-signal-safe): the terminal as the user had
// it, and back in the mode the run had set.
void give_terminal_back()
{
    if (in_key_mode && have_start_state) {
        tcsetattr(STDIN_FILENO, TCSANOW, &start_state);
    }
    if (query_fd >= 0) {
        tcsetattr(query_fd, TCSANOW, &query_saved);
    }
}

void take_terminal_again()
{
    if (in_key_mode && have_start_state) {
        tcsetattr(STDIN_FILENO, TCSANOW, &key_state);
    }
    if (query_fd >= 0) {
        tcsetattr(query_fd, TCSANOW, &query_state);
    }
}

void on_quit_signal(int signal_number)
{
    quit_signal = signal_number;
    const int saved_errno = errno;
    give_terminal_back();
    errno = saved_errno;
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
    give_terminal_back();
    if (picture_fd >= 0) {
        write_all(picture_fd, leave_picture, sizeof leave_picture - 1, 0);
    }
    install(SIGTSTP, SIG_DFL, 0);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Continued.
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    take_terminal_again();
    if (picture_fd >= 0) {
        write_all(picture_fd, enter_picture, sizeof enter_picture - 1, 0);
        redraw_signal = 1;
    }
    errno = saved_errno;
}

void on_resize_signal(int)
{
    redraw_signal = 1;
}

void on_continue_signal(int)
{
    const int saved_errno = errno;
    take_terminal_again();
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

// Waits for fd without losing a quit or resize signal that arrives just before
// the wait begins: they are blocked except inside ppoll.
wait_result wait_for(int fd, short events, int timeout_ms, bool stop_on_redraw)
{
    sigset_t quit_set;
    sigset_t old_set;
    sigemptyset(&quit_set);
    sigaddset(&quit_set, SIGINT);
    sigaddset(&quit_set, SIGTERM);
    sigaddset(&quit_set, SIGHUP);
    sigaddset(&quit_set, SIGWINCH);
    sigprocmask(SIG_BLOCK, &quit_set, &old_set);
    wait_result result = interrupted;
    if (!quit_signal && !(stop_on_redraw && redraw_signal && picture_fd >= 0)) {
        pollfd watched = {fd, events, 0};
        timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        const int ready = ppoll(&watched, 1, timeout_ms < 0 ? nullptr : &timeout, &old_set);
        result = ready > 0 ? input_ready : ready == 0 ? timed_out : interrupted;
    }
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    return result;
}

wait_result wait_for_input(int timeout_ms)
{
    return wait_for(STDIN_FILENO, POLLIN, timeout_ms, true);
}

// Writes to the picture's non-blocking fd. A terminal that is not reading is
// waited for: at most wait_ms (0 in signal handlers, a moment on the way
// out), or, with -1, until it reads again or a quit signal ends the run.
void write_all(int fd, const char* text, size_t length, int wait_ms)
{
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n > 0) {
            text += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN && wait_ms < 0) {
            // A resize while the frame is still going out is seen at the next
            // key wait; a quit signal ends the frame here.
            if (wait_for(fd, POLLOUT, -1, false) == interrupted && quit_signal) {
                return;
            }
            continue;
        }
        pollfd out = {fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && wait_ms > 0 && poll(&out, 1, wait_ms) > 0) {
            continue;
        }
        return;  // the terminal went away, or will not read
    }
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

key_wait wait_for_key(key_codes* key)
{
    for (;;) {
        if (quit_signal) {
            return no_key_ever;
        }
        if (redraw_signal && picture_fd >= 0) {
            redraw_signal = 0;
            return redraw_needed;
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
            if (key->count == 0) {
                continue;  // a late answer to a terminal query
            }
            return got_key;
        }
        if (input_ended) {
            return no_key_ever;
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
    install(SIGWINCH, on_resize_signal, SA_RESTART);
    // Output to a closed pipe must not kill the run: it still ends with status 0.
    install(SIGPIPE, SIG_IGN, 0);
}

void terminal_restore()
{
    terminal_end_query();
    terminal_leave_picture();
    if (have_start_state) {
        tcsetattr(STDIN_FILENO, TCSANOW, &start_state);
        in_key_mode = 0;
    }
}

key_wait terminal_read_key(key_codes* key)
{
    terminal_startup();
    enter_key_mode();
    const key_wait result = wait_for_key(key);
    leave_key_mode();
    return result;
}

bool terminal_key_ready()
{
    if (pending_length > 0) {
        return true;
    }
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

void terminal_push_input(const uint8_t* bytes, size_t length)
{
    if (length > sizeof pending - pending_length) {
        length = sizeof pending - pending_length;
    }
    std::memmove(pending + length, pending, pending_length);
    std::memcpy(pending, bytes, length);
    pending_length += length;
}

void terminal_enter_picture(int fd)
{
    picture_fd = fd;
    redraw_signal = 0;
    write_all(fd, enter_picture, sizeof enter_picture - 1, exit_write_ms);
}

void terminal_write(int fd, const char* data, size_t length)
{
    write_all(fd, data, length, -1);
}

void terminal_begin_query(int fd)
{
    terminal_startup();
    if (tcgetattr(fd, &query_saved) != 0) {
        return;
    }
    query_state = query_saved;
    query_state.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    query_state.c_cc[VMIN] = 0;
    query_state.c_cc[VTIME] = 0;
    query_fd = fd;
    tcsetattr(fd, TCSANOW, &query_state);
}

void terminal_end_query()
{
    if (query_fd >= 0) {
        tcsetattr(query_fd, TCSANOW, &query_saved);
        query_fd = -1;
    }
}

void terminal_leave_picture()
{
    if (picture_fd >= 0) {
        write_all(picture_fd, leave_picture, sizeof leave_picture - 1, exit_write_ms);
        picture_fd = -1;
    }
}

bool quit_requested()
{
    return quit_signal != 0;
}
