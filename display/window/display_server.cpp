// The desktop checks for the window back end. X11: the connection set-up of
// the X protocol, sent by hand on a socket of our own, whose first reply byte
// (failed, success or authenticate) says that a server is there. Wayland: a
// registry round trip and the capabilities of each seat, with libwayland's
// own calls but our own deadline.
#include "display/window/display_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include "display/posix/clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {


// Waits for one of events on fd until deadline, a moment on the monotonic_ms() clock and not a
// duration, so that several waits in a row can share one time budget. False on a timeout or a poll
// error.
bool wait_fd(int fd, short events, long deadline)
{
    for (;;) {
        // Worked out afresh on each turn, so that a signal cannot extend the wait: with 2000 ms to
        // go and an interruption after 500, the next poll gets 1500.
        const long left = deadline - monotonic_ms();
        if (left <= 0) {
            return false;
        }
        pollfd p = {fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready > 0) {
            // poll reports POLLERR and POLLHUP unasked; when they come without a requested event,
            // the wait has failed.
            return (p.revents & events) != 0;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// A non-blocking connect that completes by the deadline.
bool connect_by(int fd, const sockaddr* address, socklen_t length, long deadline)
{
    if (connect(fd, address, length) == 0) {
        return true;
    }
    if (errno != EINPROGRESS && errno != EAGAIN) {
        return false;
    }
    if (!wait_fd(fd, POLLOUT, deadline)) {
        return false;
    }
    // A socket also turns writable when its pending connect fails, so SO_ERROR has to tell the two
    // outcomes apart.
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// The local server's socket: the abstract name first, as Xlib tries it, then
// the file.
int connect_local(int number, long deadline)
{
    // With abstract at 1 the path starts one byte in, and the zero byte left before it marks a
    // Linux abstract name; with 0 it is an ordinary file path.
    for (int abstract = 1; abstract >= 0; --abstract) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const int n = std::snprintf(address.sun_path + abstract, sizeof address.sun_path - 1,
                                    "/tmp/.X11-unix/X%d", number);
        // The exact length matters, since every byte it covers belongs to an abstract name,
        // trailing zeros included. For display 0 the path has 17 characters, so the name part is
        // 18 bytes long when abstract and 17 as a file.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(abstract + n));
        if (connect_by(fd, reinterpret_cast<const sockaddr*>(&address), length, deadline)) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

// Tries the host's addresses in turn, all under the one deadline, and returns the first connected
// socket, or -1. Display 10 is port 6010.
int connect_tcp(const char* host, int number, long deadline)
{
    char port[16];
    std::snprintf(port, sizeof port, "%d", 6000 + number);
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && !connect_by(fd, a->ai_addr, a->ai_addrlen, deadline)) {
            close(fd);
            // Back to -1, or the loop would end here and return a closed descriptor.
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

}  // namespace

// True also for the display forms it does not probe; *held is then still -1, so the result alone
// does not say that there is a descriptor to close.
bool x11_answers(const char* display, int timeout_ms, int* held)
{
    *held = -1;
    if (display == nullptr || *display == '\0') {
        return false;
    }
    // [host]:number[.screen]; other forms are left to Xlib.
    const char* colon = std::strrchr(display, ':');
    if (colon == nullptr || colon[1] < '0' || colon[1] > '9' || display[0] == '/') {
        return true;
    }
    // atoi stops at the dot: "host:10.0" gives display 10.
    const int number = std::atoi(colon + 1);
    char host[256];
    const size_t host_length = static_cast<size_t>(colon - display);
    if (host_length >= sizeof host) {
        return true;
    }
    std::memcpy(host, display, host_length);
    host[host_length] = '\0';
    const long deadline = monotonic_ms() + timeout_ms;
    const bool local = host_length == 0 || std::strcmp(host, "unix") == 0;
    const int fd = local ? connect_local(number, deadline) : connect_tcp(host, number, deadline);
    if (fd < 0) {
        return false;
    }
    // Little-endian, protocol 11.0, no authorisation: any server replies,
    // if only to refuse.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool answered = write(fd, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup) && wait_fd(fd, POLLIN, deadline);
    if (answered) {
        unsigned char status = 0;
        // The value of the byte is not looked at, as a refusal also proves a server. A connection
        // closed without a reply reads 0 bytes and counts as no answer.
        answered = read(fd, &status, 1) == 1;
    }
    if (answered) {
        *held = fd;
    } else {
        close(fd);
    }
    return answered;
}

namespace {

// Seats beyond this number are not bound, so a keyboard on one of them goes unnoticed.
constexpr int most_seats = 8;

// Handed as data to both the registry and the seat listener. The first seat_count entries of seats
// are bound proxies, which wayland_has_keyboard destroys.
struct seat_search {
    wl_seat* seats[most_seats];
    int seat_count;
    bool keyboard;
};

// Sets the flag and never clears it, so one seat with a keyboard is enough, whatever the others
// report.
void seat_capabilities(void* data, wl_seat*, uint32_t capabilities)
{
    auto* search = static_cast<seat_search*>(data);
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0) {
        search->keyboard = true;
    }
}

// Seats are bound at version 1, which has no name event; the handler only fills its slot in the
// listener.
void seat_name(void*, wl_seat*, const char*)
{
}

const wl_seat_listener seat_listener = {seat_capabilities, seat_name};

// Runs for each global the compositor announces and binds the seats, whose capabilities then
// follow as events.
void registry_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, wl_seat_interface.name) != 0) {
        return;
    }
    auto* search = static_cast<seat_search*>(data);
    if (search->seat_count == most_seats) {
        return;
    }
    auto* seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (seat != nullptr) {
        search->seats[search->seat_count++] = seat;
        wl_seat_add_listener(seat, &seat_listener, search);
    }
}

void registry_global_remove(void*, wl_registry*, uint32_t)
{
}

const wl_registry_listener registry_listener = {registry_global, registry_global_remove};

// Dispatches until done_flag is set or the deadline passes.
bool dispatch_until(wl_display* display, const bool* done_flag, long deadline)
{
    while (!*done_flag) {
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            return false;
        }
        // Non-zero means that events are already queued. They are dispatched before any wait, as
        // the awaited one may be among them and nothing more might arrive on the socket.
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                return false;
            }
            continue;
        }
        if (!wait_fd(wl_display_get_fd(display), POLLIN, deadline)) {
            // A successful prepare_read must be ended by a read or a cancel.
            wl_display_cancel_read(display);
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            return false;
        }
    }
    return true;
}

void sync_done(void* data, wl_callback*, uint32_t)
{
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener sync_listener = {sync_done};

// One round trip: everything the compositor sent before it is handled.
bool round_trip(wl_display* display, long deadline)
{
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &sync_listener, &done);
    const bool ok = dispatch_until(display, &done, deadline);
    // The callback points at the local done, so it must not outlive this call, even after a
    // timeout.
    wl_callback_destroy(callback);
    return ok;
}

}  // namespace

// The seats are bound while the first trip is being dispatched, after its sync request went out;
// only the second sync is sure to be answered after their capabilities. Both trips share one
// deadline.
bool wayland_has_keyboard(int timeout_ms)
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // Checked here because wl_display_connect(nullptr) would fall back to a default socket name
    // when the variable is unset.
    if (name == nullptr || *name == '\0') {
        return false;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return false;
    }
    const long deadline = monotonic_ms() + timeout_ms;
    seat_search search = {};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &search);
    // The first trip lists the globals, the second brings the seats' capabilities.
    const bool ok = round_trip(display, deadline) && round_trip(display, deadline);
    // Runs after a failed trip too; the proxies go before the connection they belong to.
    for (int i = 0; i < search.seat_count; ++i) {
        wl_seat_destroy(search.seats[i]);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return ok && search.keyboard;
}
