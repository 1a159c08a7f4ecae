// Keys from standard input. From the first key wait or the graphics mode on,
// a terminal is in key mode (no echo, no line editing, no flow control), so
// that every key typed at any moment counts once and nothing is echoed onto
// the picture; on every way out (exit, every signal that ends the process,
// Ctrl+Z) it gets the state it had at start-up. Every byte that comes from a
// terminal, key or reply, goes through one decoder. A signal that ends the
// process puts the terminal back from its handler, with async-signal-safe
// calls only, and the process then dies of that same signal, as a shell
// running us in a loop expects (and a core dump still happens where allowed).
#include "terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "term_keys.h"

namespace {

// Long enough for the rest of a key sequence to arrive over a slow link, short
// enough that a lone Escape feels immediate.
constexpr int escape_timeout_ms = 50;

bool started;
bool have_start_state;
termios start_state;
termios key_state;
volatile sig_atomic_t in_key_mode;
// A frame is going out: it may stop inside a picture sequence.
volatile sig_atomic_t frame_in_flight;
// The last text on the user's own screen did not end its line.
volatile sig_atomic_t line_open;
volatile sig_atomic_t redraw_signal;
volatile sig_atomic_t picture_fd = -1;
volatile sig_atomic_t query_fd = -1;
termios query_saved;
termios query_state;

constexpr char enter_picture[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char leave_picture[] = "\x1b[?25h\x1b[?1049l";
constexpr char string_terminator[] = "\x1b\\";
constexpr char clear_picture[] = "\x1b[0m\x1b[2J";
char farewell[256];
volatile sig_atomic_t farewell_length;
// Left on Ctrl+Z, entered again when continued.
volatile sig_atomic_t picture_left;

void write_all(int fd, const char* text, size_t length, int wait_ms);

constexpr int exit_write_ms = 200;

// Every signal whose default action ends the process, the crashes among them.
// SIGPIPE is ignored instead: output to a closed pipe must not end the run.
constexpr int fatal_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS,
};

uint8_t pending[2 * longest_answer];
size_t pending_length;
bool input_ended;

// For the signal handlers (async-signal-safe): the terminal as the user had
// it, and back in the mode the run had set.
void give_terminal_back()
{
    // The query's saved state may be key mode: the start-up state goes last.
    if (query_fd >= 0) {
        tcsetattr(query_fd, TCSANOW, &query_saved);
    }
    if (in_key_mode && have_start_state) {
        tcsetattr(STDIN_FILENO, TCSANOW, &start_state);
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

// The picture's terminal left: what the picture asked to be sent last (a
// deletion), then the way back from the alternate screen.
void say_goodbye(int wait_ms)
{
    write_all(picture_fd, farewell, static_cast<size_t>(farewell_length), wait_ms);
    write_all(picture_fd, leave_picture, sizeof leave_picture - 1, wait_ms);
    picture_fd = -1;
}

// Everything the run changed on the terminal, undone; safe in a signal
// handler. A picture sequence cut short is ended first, so that the restoring
// sequences are read as such.
void undo_terminal_changes(int wait_ms)
{
    if (query_fd >= 0) {
        tcsetattr(query_fd, TCSANOW, &query_saved);
        query_fd = -1;
    }
    if (picture_fd >= 0) {
        // What the terminal has not taken yet is dropped: the restore comes
        // next, not after the rest of a picture.
        tcflush(picture_fd, TCOFLUSH);
        if (frame_in_flight) {
            write_all(picture_fd, string_terminator, sizeof string_terminator - 1, wait_ms);
            frame_in_flight = 0;
        }
        say_goodbye(wait_ms);
    }
    if (have_start_state) {
        tcsetattr(STDIN_FILENO, TCSANOW, &start_state);
        in_key_mode = 0;
    }
    if (line_open) {
        line_open = 0;
        write_all(STDOUT_FILENO, "\n", 1, wait_ms);
    }
}

void on_fatal_signal(int signal_number)
{
    undo_terminal_changes(exit_write_ms);
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the process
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

// Ctrl+Z: give the terminal back before stopping; SIGCONT takes it again.
void on_stop_signal(int)
{
    const int saved_errno = errno;
    give_terminal_back();
    if (picture_fd >= 0) {
        write_all(picture_fd, leave_picture, sizeof leave_picture - 1, 0);
        picture_left = 1;
    }
    install(SIGTSTP, SIG_DFL, 0);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    errno = saved_errno;
}

void on_resize_signal(int)
{
    redraw_signal = 1;
}

// Continued: after Ctrl+Z, or after a SIGSTOP from outside, which gave us no
// chance to give anything back, while the shell may have written on the
// picture and reset the terminal's mode. Key mode again, and a redraw.
void on_continue_signal(int)
{
    const int saved_errno = errno;
    take_terminal_again();
    if (picture_fd >= 0) {
        if (picture_left) {
            write_all(picture_fd, enter_picture, sizeof enter_picture - 1, 0);
            picture_left = 0;
        } else {
            write_all(picture_fd, clear_picture, sizeof clear_picture - 1, 0);
        }
        redraw_signal = 1;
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


enum wait_result { input_ready, timed_out, interrupted };

// Waits for fd without losing a resize that arrives just before the wait
// begins: SIGWINCH is blocked except inside ppoll. Quit signals need no such
// care; their handler ends the process wherever it is.
wait_result wait_for(int fd, short events, int timeout_ms, bool stop_on_redraw)
{
    sigset_t resize_set;
    sigset_t old_set;
    sigemptyset(&resize_set);
    sigaddset(&resize_set, SIGWINCH);
    sigprocmask(SIG_BLOCK, &resize_set, &old_set);
    wait_result result = interrupted;
    if (!(stop_on_redraw && redraw_signal && picture_fd >= 0)) {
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
// out), or, with -1, until it reads again (a quit signal ends the run
// meanwhile).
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
            // key wait.
            wait_for(fd, POLLOUT, -1, false);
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

void begin_query(int fd)
{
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

void end_query()
{
    if (query_fd >= 0) {
        tcsetattr(query_fd, TCSANOW, &query_saved);
        query_fd = -1;
    }
}

long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}


void note_reply(const terminal_reply& reply, terminal_answers* answers)
{
    switch (reply.kind) {
    case reply_device_attributes:
        ++answers->attributes;
        answers->sixel = reply.sixel;
        break;
    case reply_kitty_graphics:
        answers->kitty = answers->kitty || reply.kitty_ok;
        break;
    case reply_cell_size:
        answers->cell_width = reply.width;
        answers->cell_height = reply.height;
        break;
    default:
        break;
    }
}

// Takes the replies out of bytes[from, *length) and leaves the keys where they
// are; returns where it stopped, at the start of a sequence still incomplete.
size_t take_replies(uint8_t* bytes, size_t* length, size_t from, terminal_answers* answers)
{
    size_t pos = from;
    while (pos < *length) {
        key_codes key;
        terminal_reply reply;
        const size_t taken = decode_terminal_key(bytes + pos, *length - pos, false, &key, &reply);
        if (taken == 0) {
            break;
        }
        if (reply.kind == reply_none) {
            pos += taken;
            continue;
        }
        note_reply(reply, answers);
        std::memmove(bytes + pos, bytes + pos + taken, *length - pos - taken);
        *length -= taken;
    }
    return pos;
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
        key_state.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
        key_state.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
        key_state.c_cc[VMIN] = 1;
        key_state.c_cc[VTIME] = 0;
    }
    std::atexit(terminal_restore);
    for (const int fatal : fatal_signals) {
        install(fatal, on_fatal_signal, 0);
    }
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    install(SIGCONT, on_continue_signal, SA_RESTART);
    install(SIGWINCH, on_resize_signal, SA_RESTART);
    // Output to a closed pipe must not kill the run: it still ends with status 0.
    install(SIGPIPE, SIG_IGN, 0);
}

void terminal_restore()
{
    undo_terminal_changes(exit_write_ms);
}

void terminal_enter_key_mode()
{
    terminal_startup();
    if (!in_key_mode) {
        enter_key_mode();
    }
}

key_wait terminal_read_key(key_codes* key)
{
    terminal_enter_key_mode();
    return wait_for_key(key);
}

// fd is the controlling terminal, /dev/tty.
terminal_answers terminal_ask(int fd, const char* query, size_t length, int timeout_ms, int attributes,
                              int late_ms)
{
    terminal_startup();
    terminal_answers answers = {};
    begin_query(fd);
    write_all(fd, query, length, -1);
    // Replies come on the terminal's input. When that is our standard input,
    // whatever the user types meanwhile is read as keys later; from another
    // terminal's input only the replies count.
    const bool from_stdin = terminal_is_controlling(STDIN_FILENO);
    static uint8_t other[sizeof pending];
    size_t other_length = 0;
    uint8_t* bytes = from_stdin ? pending : other;
    size_t* filled = from_stdin ? &pending_length : &other_length;
    const int source = from_stdin ? STDIN_FILENO : fd;
    size_t scanned = 0;
    long deadline = now_ms() + timeout_ms;
    bool shortened = false;
    while (answers.attributes < attributes && *filled < sizeof pending) {
        if (answers.attributes > 0 && !shortened) {
            shortened = true;
            const long late = now_ms() + late_ms;
            deadline = late < deadline ? late : deadline;
        }
        const long left = deadline - now_ms();
        if (left <= 0) {
            break;
        }
        if (wait_for(source, POLLIN, static_cast<int>(left), false) != input_ready) {
            continue;
        }
        const ssize_t n = read(source, bytes + *filled, sizeof pending - *filled);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        *filled += static_cast<size_t>(n);
        scanned = take_replies(bytes, filled, scanned, &answers);
        if (!from_stdin) {
            std::memmove(bytes, bytes + scanned, *filled - scanned);
            *filled -= scanned;
            scanned = 0;
        }
    }
    end_query();
    return answers;
}

bool terminal_is_controlling(int fd)
{
    return isatty(fd) && tcgetsid(fd) == getsid(0);
}

bool terminal_key_ready()
{
    if (pending_length > 0) {
        return true;
    }
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

void terminal_enter_picture(int fd)
{
    picture_fd = fd;
    redraw_signal = 0;
    write_all(fd, enter_picture, sizeof enter_picture - 1, exit_write_ms);
}

void terminal_write(int fd, const char* data, size_t length)
{
    frame_in_flight = 1;
    write_all(fd, data, length, -1);
    frame_in_flight = 0;
}

void terminal_text_written(const char* text)
{
    const size_t length = std::strlen(text);
    if (length > 0 && picture_fd < 0 && isatty(STDOUT_FILENO)) {
        line_open = text[length - 1] != '\n';
    }
}

void terminal_set_farewell(const char* bytes, size_t length)
{
    farewell_length = 0;
    if (bytes != nullptr && length <= sizeof farewell) {
        std::memcpy(farewell, bytes, length);
        farewell_length = static_cast<sig_atomic_t>(length);
    }
}

void terminal_leave_picture()
{
    if (picture_fd >= 0) {
        say_goodbye(exit_write_ms);
    }
}
