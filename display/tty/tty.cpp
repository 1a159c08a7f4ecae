// The terminal's modes and the signals that end or pause the run. From the
// first key wait or the graphics mode on, a terminal is in key mode (no echo,
// no line editing, no flow control), so that every key typed at any moment
// counts once and nothing is echoed onto the picture; on every way out (exit,
// every signal that ends the process, Ctrl+Z) it gets the state it had at
// start-up. A signal that ends the process puts the terminal back from its
// handler, with async-signal-safe calls only, and the process then dies of
// that same signal, as a shell running us in a loop expects (and a core dump
// still happens where allowed).
#include "display/tty/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

bool started;

// The terminal as the user had it at start-up, and as key mode has it: standard
// input's, or, when keys come from elsewhere (a pipe), the picture's own, so
// that nothing typed or answered late is echoed onto the picture. Owned by the
// start-up, tty_enter_picture and the restore; read by the signal handlers.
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
// before the query and during it. Owned by tty_begin_query and tty_end_query;
// the signal handlers put the saved mode back when it is cut short.
struct query_state {
    volatile sig_atomic_t fd = -1;
    termios saved;
    termios asking;
};

// The picture's terminal and what every way out owes it. Owned by
// tty_enter_picture and tty_leave_picture; the signal handlers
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

key_mode_state key_mode;
query_state query;
picture_state picture;
// The last text on the user's own screen did not end its line: the restore
// starts a fresh one.
volatile sig_atomic_t line_open;
// The console's graphics, given back and taken again with the terminal.
void (*volatile screen_give_back)();
void (*volatile screen_take_again)();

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
    if (screen_give_back != nullptr) {
        screen_give_back();
    }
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
    if (screen_take_again != nullptr) {
        screen_take_again();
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
    if (screen_give_back != nullptr) {
        screen_give_back();
    }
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

}  // namespace

// Waits for fd without losing a resize that arrives just before the wait
// begins: SIGWINCH is blocked except inside ppoll. Quit signals need no such
// care; their handler ends the process wherever it is.
wait_result tty_wait_for(int fd, short events, int timeout_ms, bool stop_on_redraw)
{
    sigset_t resize_set;
    sigset_t old_set;
    sigemptyset(&resize_set);
    sigaddset(&resize_set, SIGWINCH);
    sigprocmask(SIG_BLOCK, &resize_set, &old_set);
    wait_result result = interrupted;
    if (!(stop_on_redraw && tty_redraw_wanted())) {
        pollfd watched = {fd, events, 0};
        timespec timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        const int ready = ppoll(&watched, 1, timeout_ms < 0 ? nullptr : &timeout, &old_set);
        result = ready > 0 ? input_ready : ready == 0 ? timed_out : interrupted;
    }
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    return result;
}

namespace {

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
            tty_wait_for(fd, POLLOUT, -1, false);
            continue;
        }
        pollfd out = {fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && wait_ms > 0 && poll(&out, 1, wait_ms) > 0) {
            continue;
        }
        return;  // the terminal went away, or will not read
    }
}

}  // namespace

void tty_startup()
{
    if (started) {
        return;
    }
    started = true;
    if (isatty(STDIN_FILENO)) {
        set_key_mode_of(STDIN_FILENO);
    }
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

void tty_restore()
{
    undo_terminal_changes(exit_write_ms);
}

void tty_restore_at_exit()
{
    // The window ends the run by exit() from its watcher thread or from
    // Xlib's lost-connection handler, where no restore of the front's runs.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(tty_restore);
    }
}

void tty_enter_key_mode()
{
    tty_startup();
    if (!key_mode.on) {
        enter_key_mode();
    }
}

bool tty_at_hand()
{
    if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO)) {
        return true;
    }
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool tty_same_terminal(int fd, int other)
{
    if (!isatty(fd) || !isatty(other)) {
        return false;
    }
    // /dev/tty is a device of its own to fstat: opened by that name, the
    // controlling terminal is known by the session it controls instead.
    const pid_t session = tcgetsid(fd);
    if (session >= 0 && session == tcgetsid(other)) {
        return true;
    }
    struct stat a;
    struct stat b;
    return fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_rdev == b.st_rdev;
}

int tty_open_picture_terminal()
{
    // Non-blocking, so that no write to a terminal that stopped reading can
    // keep the run from ending.
    constexpr int flags = O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    const int fd = open("/dev/tty", flags);
    if (fd >= 0) {
        return fd;
    }
    const int streams[] = {STDOUT_FILENO, STDIN_FILENO};
    for (const int stream : streams) {
        const char* name = isatty(stream) ? ttyname(stream) : nullptr;
        if (name != nullptr) {
            const int opened = open(name, flags);
            if (opened >= 0 && tty_same_terminal(opened, stream)) {
                return opened;
            }
            if (opened >= 0) {
                close(opened);
            }
        }
    }
    return -1;
}

void tty_begin_query(int fd)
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

void tty_end_query()
{
    if (query.fd >= 0) {
        tcsetattr(query.fd, TCSANOW, &query.saved);
        query.fd = -1;
    }
}

bool tty_redraw_wanted()
{
    return picture.redraw && picture.fd >= 0;
}

void tty_redraw_taken()
{
    picture.redraw = 0;
}

void tty_enter_picture(int fd)
{
    tty_startup();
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

void tty_write(int fd, const char* data, size_t length)
{
    picture.frame_in_flight = 1;
    write_all(fd, data, length, -1);
    picture.frame_in_flight = 0;
}

void tty_text_written(const char* text)
{
    const size_t length = std::strlen(text);
    if (length > 0 && picture.fd < 0 && isatty(STDOUT_FILENO)) {
        line_open = text[length - 1] != '\n';
    }
}

void tty_set_farewell(const char* bytes, size_t length)
{
    picture.farewell_length = 0;
    if (bytes != nullptr && length <= sizeof picture.farewell) {
        std::memcpy(picture.farewell, bytes, length);
        picture.farewell_length = static_cast<sig_atomic_t>(length);
    }
}

void tty_leave_picture()
{
    if (picture.fd >= 0) {
        say_goodbye(exit_write_ms);
    }
}

bool tty_picture_shown()
{
    return picture.fd >= 0;
}

void tty_set_screen_owner(void (*give_back)(), void (*take_again)())
{
    screen_give_back = give_back;
    screen_take_again = take_again;
}
