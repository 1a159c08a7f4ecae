// The Linux console back end. While the page shows, the VT is in graphics
// mode (the console draws no text over it) and in process-controlled
// switching: the kernel asks before another VT takes the screen (the card is
// let go, for an X server there too) and says when it is back (the card
// taken again and the page put back at once, from the signal handler, since
// the page is kept in our own buffer). Every way out and every stop gives
// the screen back through the terminal's own restore, which runs in its
// signal handlers too.
#include "display/console/console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "display/console/card.h"
#include "display/console/choice.h"
#include "display/console/fb.h"
#include "display/screen/scale.h"
#include "display/screen/screen.h"
#include "display/tty/input.h"
#include "display/tty/tty.h"

namespace {

// The kernel's signals for a VT switch away from ours and back to it.
constexpr int release_signal = SIGUSR1;
constexpr int acquire_signal = SIGUSR2;

// Owned by console_screen_open and console_screen_close; the signal
// handlers change `taken` and `in_front`.
struct console_state {
    console_way way = console_text;
    int vt_fd = -1;
    int vt = 0;
    char vt_name[24] = {};
    // The VT is in graphics mode and process-controlled switching.
    volatile sig_atomic_t taken = 0;
    // Our VT is the one on the screen, and the screen is ours.
    volatile sig_atomic_t in_front = 0;
    console_surface surface = {};
    uint32_t version = 0;
    struct sigaction old_release = {};
    struct sigaction old_acquire = {};
};

console_state console;

// The virtual terminal under a terminal descriptor, by the device the
// kernel says it is (/dev/tty and /dev/tty0 name others), or -1.
int vt_of(int fd)
{
    unsigned int device = 0;
    if (ioctl(fd, TIOCGDEV, &device) != 0) {
        return -1;
    }
    const int vt = vt_of_device(major(device), minor(device));
    if (vt != 0) {
        return vt;
    }
    vt_stat state = {};
    return ioctl(fd, VT_GETSTATE, &state) == 0 ? state.v_active : -1;
}

// The VT of standard input, else of the controlling terminal.
int find_vt()
{
    if (isatty(STDIN_FILENO)) {
        return vt_of(STDIN_FILENO);
    }
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int vt = vt_of(fd);
    close(fd);
    return vt;
}

// Graphics mode and process-controlled switching are for the VT's own
// session to set (or a process allowed to configure every terminal); a VT
// that another program has in graphics mode or switches itself is not ours.
bool modes_settable(int fd)
{
    int mode = -1;
    vt_mode switching = {};
    return ioctl(fd, KDGETMODE, &mode) == 0 && mode == KD_TEXT && ioctl(fd, VT_GETMODE, &switching) == 0 &&
           switching.mode == VT_AUTO && ioctl(fd, KDSETMODE, KD_TEXT) == 0;
}

bool vt_in_front()
{
    vt_stat state = {};
    return ioctl(console.vt_fd, VT_GETSTATE, &state) == 0 && state.v_active == console.vt;
}

// The page back on the screen; async-signal-safe.
void show_page()
{
    if (console.way == console_card) {
        if (card_show()) {
            card_flush();
        }
    } else {
        fb_show();
    }
}

void on_release(int)
{
    const int saved_errno = errno;
    console.in_front = 0;
    if (console.way == console_card) {
        card_release();
    }
    ioctl(console.vt_fd, VT_RELDISP, 1);
    errno = saved_errno;
}

void on_acquire(int)
{
    const int saved_errno = errno;
    ioctl(console.vt_fd, VT_RELDISP, VT_ACKACQ);
    // Another master (an X server started meanwhile) may keep the card:
    // then nothing of ours can show.
    if (console.way != console_card || card_acquire()) {
        console.in_front = 1;
        show_page();
    }
    errno = saved_errno;
}

// Every way out and every stop (async-signal-safe): the console's text mode
// and the kernel's own switching, then, while the screen is still ours, the
// console's framebuffer back on the CRTC, and the card free for others.
void give_back()
{
    if (!console.taken) {
        return;
    }
    const int saved_errno = errno;
    console.taken = 0;
    int fd = console.vt_fd;
    if (ioctl(fd, KDSETMODE, KD_TEXT) != 0 && errno == EIO) {
        // The VT was hung up (its session ended, SIGHUP on its way): every
        // descriptor of it is dead, the device is not.
        fd = open(console.vt_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ioctl(fd, KDSETMODE, KD_TEXT);
    }
    vt_mode switching = {};
    switching.mode = VT_AUTO;
    ioctl(fd, VT_SETMODE, &switching);
    if (fd != console.vt_fd && fd >= 0) {
        close(fd);
    }
    if (console.way == console_card) {
        if (console.in_front) {
            card_hide();
        }
        card_release();
    }
    console.in_front = 0;
    errno = saved_errno;
}

// Continued in the foreground after a stop: the page again, unless another
// master took the card meanwhile (the console then stays text).
void take()
{
    if (console.taken) {
        return;
    }
    if (console.way == console_card && !card_acquire()) {
        return;
    }
    ioctl(console.vt_fd, KDSETMODE, KD_GRAPHICS);
    vt_mode switching = {};
    switching.mode = VT_PROCESS;
    switching.relsig = static_cast<short>(release_signal);
    switching.acqsig = static_cast<short>(acquire_signal);
    ioctl(console.vt_fd, VT_SETMODE, &switching);
    console.taken = 1;
    if (vt_in_front()) {
        console.in_front = 1;
        show_page();
    } else if (console.way == console_card) {
        card_release();  // the kernel's acquire signal brings it back
    }
}

void install(int signal_number, void (*handler)(int), struct sigaction* old)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // A release and an acquire never run inside each other.
    sigaddset(&action.sa_mask, release_signal);
    sigaddset(&action.sa_mask, acquire_signal);
    sigaction(signal_number, &action, old);
}

void block_switching(int how)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, release_signal);
    sigaddset(&set, acquire_signal);
    sigprocmask(how, &set, nullptr);
}

void close_devices()
{
    card_close();
    fb_close();
    if (console.vt_fd >= 0) {
        close(console.vt_fd);
    }
    console = console_state{};
}

}  // namespace

bool console_screen_open()
{
    if (console.vt_fd >= 0) {
        return true;
    }
    console_found found = {};
    found.vt = find_vt();
    found.term_is_console = term_is_console(std::getenv("TERM"));
    if (found.vt > 0 && found.term_is_console) {
        std::snprintf(console.vt_name, sizeof console.vt_name, "/dev/tty%d", found.vt);
        console.vt_fd = open(console.vt_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        console.vt = found.vt;
        found.modes_settable = console.vt_fd >= 0 && modes_settable(console.vt_fd);
    }
    if (found.modes_settable) {
        found.card = card_open(&console.surface);
        if (found.card != card_ready) {
            found.fb = fb_open(&console.surface);
        }
    }
    console.way = console_way_of(found);
    if (console.way == console_text) {
        close_devices();
        return false;
    }
    tty_startup();
    install(release_signal, on_release, &console.old_release);
    install(acquire_signal, on_acquire, &console.old_acquire);
    tty_set_screen_owner(give_back, take);
    console.version = screen_version() - 1;
    block_switching(SIG_BLOCK);
    take();
    block_switching(SIG_UNBLOCK);
    return true;
}

void console_screen_present()
{
    if (console.way == console_text || screen_version() == console.version) {
        return;
    }
    console.version = screen_version();
    const pixel_box box = box_4_3_px(console.surface.width, console.surface.height);
    // The VT may be given away meanwhile: /dev/fb0 is then another VT's.
    block_switching(SIG_BLOCK);
    scale_screen_colours(box.width, box.height, console.surface.colours,
                         console.surface.pixels + static_cast<size_t>(box.y) * console.surface.pitch +
                             static_cast<size_t>(box.x),
                         console.surface.pitch);
    if (console.in_front) {
        if (console.way == console_card) {
            card_flush();
        } else {
            fb_show();
        }
    }
    block_switching(SIG_UNBLOCK);
}

bool console_screen_wait_key(key_codes* key)
{
    key_wait wait = redraw_needed;
    while (wait == redraw_needed) {
        if (!tty_key_ready()) {
            console_screen_present();
        }
        wait = tty_read_key(key);
    }
    return wait == got_key;
}

void console_screen_close()
{
    if (console.way == console_text) {
        return;
    }
    block_switching(SIG_BLOCK);
    give_back();
    tty_set_screen_owner(nullptr, nullptr);
    // A switch asked for meanwhile reaches our handlers, which the kernel's
    // own switching now makes harmless, before the old ones are back.
    block_switching(SIG_UNBLOCK);
    sigaction(release_signal, &console.old_release, nullptr);
    sigaction(acquire_signal, &console.old_acquire, nullptr);
    close_devices();
}
