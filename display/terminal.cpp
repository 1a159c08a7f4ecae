// The terminal itself: its modes, the signals that end or pause the run, the
// keys read from standard input and the replies to our one query. From the
// first key wait or the graphics mode on, a terminal is in key mode (no echo,
// no line editing, no flow control), so that every key typed at any moment counts once and nothing is echoed onto
// the picture; on every way out (exit, every signal that ends the process,
// Ctrl+Z) it gets the state it had at start-up. Every byte that comes from a
// terminal, key or reply, goes through one decoder. A signal that ends the
// process puts the terminal back from its handler, with async-signal-safe
// calls only, and the process then dies of that same signal, as a shell
// running us in a loop expects (and a core dump still happens where allowed).
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "term_keys.h"

namespace {

// Long enough for the rest of a key sequence to arrive over a slow link, short
// enough that a lone Escape feels immediate.
constexpr int escape_timeout_ms = 50;

bool started;

// The terminal as the user had it at start-up, and as key mode has it: standard
// input's, or, when keys come from elsewhere (a pipe), the picture's own, so
// that nothing typed or answered late is echoed onto the picture. Owned by the
// start-up, terminal_enter_picture and the restore; read by the signal handlers.
struct key_mode_state {
    volatile sig_atomic_t fd = -1;
    // The picture's terminal, not standard input: nothing reads its input, so
    // what is left there is dropped at the end rather than left for the shell.
    bool flush_at_end;
    bool have_start_state;
    termios start_state;
    termios key_state;
    volatile sig_atomic_t on;
};

// A query under way on a terminal (standard input's, or another): its mode
// before the query and during it. Owned by terminal_ask; the signal handlers
// put the saved mode back when it is cut short.
struct query_state {
    volatile sig_atomic_t fd = -1;
    termios saved;
    termios asking;
};

// The picture's terminal and what every way out owes it. Owned by
// terminal_enter_picture and terminal_leave_picture; the signal handlers
// read it, and the stop and continue handlers change `left` and `redraw`.
struct picture_state {
    volatile sig_atomic_t fd = -1;
    // A frame is going out: it may stop inside a picture sequence.
    volatile sig_atomic_t frame_in_flight;
    // Left on Ctrl+Z, entered again when continued.
    volatile sig_atomic_t left;
    // Resized or continued: the picture is to be drawn again.
    volatile sig_atomic_t redraw;
    // Sent just before the picture's terminal is left (a deletion).
    char farewell[256];
    volatile sig_atomic_t farewell_length;
};

// Standard input's bytes that are not yet keys. Owned by the key reader; a
// query on standard input adds to it, taking the replies out.
struct input_state {
    uint8_t pending[2 * longest_answer];
    size_t length;
    bool ended;
};

key_mode_state key_mode;
query_state query;
picture_state picture;
input_state input;
// The last text on the user's own screen did not end its line: the restore
// starts a fresh one.
volatile sig_atomic_t line_open;

constexpr char enter_picture[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
// Cleared first: where the alternate screen is not honoured (GNU screen
// without altscreen, the Linux console) the prompt starts on a clean screen.
constexpr char leave_picture[] = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h\x1b[?1049l";
constexpr char string_terminator[] = "\x1b\\";
constexpr char clear_picture[] = "\x1b[0m\x1b[2J";

void write_all(int fd, const char* text, size_t length, int wait_ms);

constexpr int exit_write_ms = 200;

// Every signal whose default action ends the process, the crashes among them.
// SIGPIPE is ignored instead: output to a closed pipe must not end the run.
// The real-time signals, whose numbers are known only at run time, too.
constexpr int fatal_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGPWR, SIGSTKFLT, SIGIO,
};

// Whether Ctrl+Z can stop us at all. The kernel drops stop signals sent to an
// orphaned process group, one with no parent in this session outside it:
// always so for a session leader (ssh -t host tirvel, xterm -e tirvel, a tmux
// pane's command). Asked again at each stop, as the parent may have gone.
bool stop_can_happen()
{
    if (getsid(0) == getpid()) {
        return false;
    }
    const pid_t parent = getppid();
    return getsid(parent) == getsid(0) && getpgid(parent) != getpgrp();
}

// Only the process group in the terminal's foreground may change its modes;
// one in the background would be stopped for trying.
bool in_foreground(int fd)
{
    return fd >= 0 && tcgetpgrp(fd) == getpgrp();
}

// For the signal handlers (async-signal-safe): the terminal as the user had
// it, and back in the mode the run had set.
void give_terminal_back()
{
    // The query's saved state may be key mode: the start-up state goes last.
    if (query.fd >= 0) {
        tcsetattr(query.fd, TCSANOW, &query.saved);
    }
    if (key_mode.on && key_mode.have_start_state) {
        tcsetattr(key_mode.fd, TCSANOW, &key_mode.start_state);
    }
}

void take_terminal_again()
{
    if (key_mode.on && key_mode.have_start_state) {
        tcsetattr(key_mode.fd, TCSANOW, &key_mode.key_state);
    }
    if (query.fd >= 0) {
        tcsetattr(query.fd, TCSANOW, &query.asking);
    }
}

// The picture's terminal left: what the picture asked to be sent last (a
// deletion), then the way back from the alternate screen.
void say_goodbye(int wait_ms)
{
    write_all(picture.fd, picture.farewell, static_cast<size_t>(picture.farewell_length), wait_ms);
    write_all(picture.fd, leave_picture, sizeof leave_picture - 1, wait_ms);
    picture.fd = -1;
}

// Everything the run changed on the terminal, undone; safe in a signal
// handler. A picture sequence cut short is ended first, so that the restoring
// sequences are read as such.
void undo_terminal_changes(int wait_ms)
{
    if (query.fd >= 0) {
        tcsetattr(query.fd, TCSANOW, &query.saved);
        query.fd = -1;
    }
    if (picture.fd >= 0) {
        // What the terminal has not taken yet is dropped: the restore comes
        // next, not after the rest of a picture.
        tcflush(picture.fd, TCOFLUSH);
        if (picture.frame_in_flight) {
            write_all(picture.fd, string_terminator, sizeof string_terminator - 1, wait_ms);
            picture.frame_in_flight = 0;
        }
        say_goodbye(wait_ms);
    }
    if (key_mode.have_start_state) {
        if (key_mode.flush_at_end) {
            tcflush(key_mode.fd, TCIFLUSH);
        }
        tcsetattr(key_mode.fd, TCSANOW, &key_mode.start_state);
        key_mode.on = 0;
    }
    if (line_open) {
        line_open = 0;
        write_all(STDOUT_FILENO, "\n", 1, wait_ms);
    }
}

void install_stop_handler();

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
    // What was ignored when we started stays ignored: nohup's SIGHUP, the
    // SIGINT and SIGQUIT a shell without job control ignores for a job in
    // the background.
    if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        return;
    }
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Ctrl+Z: give the terminal back before stopping; SIGCONT takes it again.
// Where no stop can happen the signal is let go and nothing changes; there
// Ctrl+Z itself comes as a key (key mode turns the suspend character off).
void on_stop_signal(int)
{
    const int saved_errno = errno;
    if (!stop_can_happen()) {
        return;
    }
    // Stopped from outside while in the background, the terminal is the
    // foreground job's: ours is left as it is.
    const int terminal = key_mode.fd >= 0 ? key_mode.fd : picture.fd;
    if (terminal < 0 || in_foreground(terminal)) {
        give_terminal_back();
        if (picture.fd >= 0) {
            write_all(picture.fd, leave_picture, sizeof leave_picture - 1, 0);
            picture.left = 1;
        }
    }
    install(SIGTSTP, SIG_DFL, 0);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    install_stop_handler();
    errno = saved_errno;
}

void install_stop_handler()
{
    install(SIGTSTP, on_stop_signal, SA_RESTART);
}

void on_resize_signal(int)
{
    picture.redraw = 1;
}

// Continued: after Ctrl+Z, or after a SIGSTOP from outside, which gave us no
// chance to give anything back, while the shell may have written on the
// picture and reset the terminal's mode. Key mode again, and a redraw.
void on_continue_signal(int)
{
    const int saved_errno = errno;
    // Continued in the background (bg): the terminal is not ours to touch;
    // fg continues us again.
    const int terminal = key_mode.fd >= 0 ? key_mode.fd : picture.fd;
    if (terminal >= 0 && !in_foreground(terminal)) {
        errno = saved_errno;
        return;
    }
    take_terminal_again();
    if (picture.fd >= 0) {
        if (picture.left) {
            write_all(picture.fd, enter_picture, sizeof enter_picture - 1, 0);
            picture.left = 0;
        } else {
            write_all(picture.fd, clear_picture, sizeof clear_picture - 1, 0);
        }
        picture.redraw = 1;
    }
    errno = saved_errno;
}

void enter_key_mode()
{
    if (!key_mode.have_start_state) {
        return;
    }
    key_mode.on = 1;
    tcsetattr(key_mode.fd, TCSANOW, &key_mode.key_state);
}

// No echo, no line editing, no flow control; signals stay (Ctrl+C ends the
// run), but where no stop can happen Ctrl+Z is a key like any other.
void set_key_mode_of(int fd)
{
    if (tcgetattr(fd, &key_mode.start_state) != 0) {
        return;
    }
    key_mode.key_state = key_mode.start_state;
    key_mode.key_state.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    key_mode.key_state.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
    key_mode.key_state.c_cc[VMIN] = 1;
    key_mode.key_state.c_cc[VTIME] = 0;
    if (!stop_can_happen()) {
        key_mode.key_state.c_cc[VSUSP] = _POSIX_VDISABLE;
    }
    key_mode.fd = fd;
    key_mode.have_start_state = true;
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
    if (!(stop_on_redraw && picture.redraw && picture.fd >= 0)) {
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
    if (input.length == sizeof input.pending) {
        return true;
    }
    const ssize_t got = read(STDIN_FILENO, input.pending + input.length, sizeof input.pending - input.length);
    if (got > 0) {
        input.length += static_cast<size_t>(got);
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    input.ended = true;
    return false;
}

void take(size_t count)
{
    std::memmove(input.pending, input.pending + count, input.length - count);
    input.length -= count;
}

key_wait wait_for_key(key_codes* key)
{
    for (;;) {
        if (picture.redraw && picture.fd >= 0) {
            picture.redraw = 0;
            return redraw_needed;
        }
        if (input.length > 0) {
            terminal_reply reply = {};
            size_t taken = decode_terminal_key(input.pending, input.length, input.ended, key, &reply);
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
                taken = decode_terminal_key(input.pending, input.length, true, key, &reply);
            }
            take(taken);
            if (key->count == 0 && reply.kind == reply_focus_in && picture.fd >= 0) {
                return redraw_needed;  // shown again (tmux's focus report)
            }
            if (key->count == 0) {
                continue;  // a late answer to a terminal query, a focus out
            }
            return got_key;
        }
        if (input.ended) {
            return no_key_ever;
        }
        if (wait_for_input(-1) == input_ready) {
            read_more();
        }
    }
}

void begin_query(int fd)
{
    if (tcgetattr(fd, &query.saved) != 0) {
        return;
    }
    query.asking = query.saved;
    query.asking.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    query.asking.c_cc[VMIN] = 0;
    query.asking.c_cc[VTIME] = 0;
    query.fd = fd;
    tcsetattr(fd, TCSANOW, &query.asking);
}

void end_query()
{
    if (query.fd >= 0) {
        tcsetattr(query.fd, TCSANOW, &query.saved);
        query.fd = -1;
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
        note_answer(reply, answers);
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
    if (isatty(STDIN_FILENO)) {
        set_key_mode_of(STDIN_FILENO);
    }
    std::atexit(terminal_restore);
    for (const int fatal : fatal_signals) {
        install(fatal, on_fatal_signal, 0);
    }
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) {
        install(real_time, on_fatal_signal, 0);
    }
    install_stop_handler();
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
    if (!key_mode.on) {
        enter_key_mode();
    }
}

key_wait terminal_read_key(key_codes* key)
{
    terminal_enter_key_mode();
    return wait_for_key(key);
}

// fd is the controlling terminal, /dev/tty.
terminal_answers terminal_ask(int fd, const char* query, size_t length, int timeout_ms, int attributes)
{
    terminal_startup();
    terminal_answers answers = {};
    begin_query(fd);
    write_all(fd, query, length, -1);
    // Replies come on the terminal's input. When that is our standard input,
    // whatever the user types meanwhile is read as keys later; from another
    // terminal's input only the replies count.
    const bool from_stdin = terminal_is_controlling(STDIN_FILENO);
    static uint8_t other[sizeof input.pending];
    size_t other_length = 0;
    uint8_t* bytes = from_stdin ? input.pending : other;
    size_t* filled = from_stdin ? &input.length : &other_length;
    const int source = from_stdin ? STDIN_FILENO : fd;
    size_t scanned = 0;
    const long deadline = monotonic_ms() + timeout_ms;
    while (answers.attributes < attributes && *filled < sizeof input.pending) {
        const long left = deadline - monotonic_ms();
        if (left <= 0) {
            break;
        }
        if (wait_for(source, POLLIN, static_cast<int>(left), false) != input_ready) {
            continue;
        }
        const ssize_t n = read(source, bytes + *filled, sizeof input.pending - *filled);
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
    if (input.length > 0) {
        return true;
    }
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

void terminal_enter_picture(int fd)
{
    terminal_startup();
    if (!key_mode.have_start_state && isatty(fd)) {
        // Keys come from elsewhere; the picture's terminal is still typed on.
        // A descriptor of our own, as the picture's may be closed first.
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (own >= 0) {
            set_key_mode_of(own);
            key_mode.flush_at_end = key_mode.have_start_state;
            enter_key_mode();
        }
    }
    picture.fd = fd;
    picture.redraw = 0;
    write_all(fd, enter_picture, sizeof enter_picture - 1, exit_write_ms);
}

void terminal_write(int fd, const char* data, size_t length)
{
    picture.frame_in_flight = 1;
    write_all(fd, data, length, -1);
    picture.frame_in_flight = 0;
}

void terminal_text_written(const char* text)
{
    const size_t length = std::strlen(text);
    if (length > 0 && picture.fd < 0 && isatty(STDOUT_FILENO)) {
        line_open = text[length - 1] != '\n';
    }
}

void terminal_set_farewell(const char* bytes, size_t length)
{
    picture.farewell_length = 0;
    if (bytes != nullptr && length <= sizeof picture.farewell) {
        std::memcpy(picture.farewell, bytes, length);
        picture.farewell_length = static_cast<sig_atomic_t>(length);
    }
}

void terminal_leave_picture()
{
    if (picture.fd >= 0) {
        say_goodbye(exit_write_ms);
    }
}
