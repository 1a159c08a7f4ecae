// The start of SDL's video: which drivers it may try, its hints, the session
// bus it must not start, and standard error kept quiet meanwhile.
#include "display/window/startup.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "display/window/display_server.h"
#include "display/window/xlib.h"

namespace {

// A display that has not completed its connection by then counts as none.
constexpr int connect_timeout_ms = 2000;

// The video drivers SDL may try: only the desktops that are there and can
// deliver keys, so that SDL probes nothing else (libwayland would complain on
// the terminal about a Wayland that nobody asked for). Empty when none is.
// The X server's probe stays connected in *x_probe until SDL has connected.
std::string usable_drivers(int* x_probe)
{
    *x_probe = -1;
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;  // the user's own choice
    }
    std::string drivers;
    if (x11_answers(std::getenv("DISPLAY"), connect_timeout_ms, x_probe)) {
        drivers = "x11";
    }
    if (wayland_has_keyboard(connect_timeout_ms)) {
        drivers += drivers.empty() ? "wayland" : ",wayland";
    }
    return drivers;
}

// Where there is no session bus, libdbus would fork dbus-launch to start one
// (for SDL's input-method probe), which outlives the run; the viewer needs
// no bus. A session bus that is there is left to be used.
void no_bus_to_start()
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        return;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr) {
        const std::string bus = std::string(runtime) + "/bus";
        if (access(bus.c_str(), F_OK) == 0) {
            return;
        }
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// What the viewer needs of SDL and nothing more: no signal handlers of its
// own, no GPU for the window surface, no Compose table (about 15 ms of
// start-up: the viewer reads key codes, never composed text), no session bus
// started for it.
void prepare_sdl(const std::string& drivers)
{
    no_bus_to_start();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    if (drivers.rfind("x11", 0) == 0) {
        // X11 has a window surface of its own (shared memory images); on
        // Wayland SDL makes the surface from a renderer, so there it stays.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Xlib reads an empty table from it; xkbcommon, on Wayland, cannot.
        setenv("XCOMPOSEFILE", "/dev/null", 1);
        xlib_handle_errors();
    }
}

}  // namespace

const char* sdl_video_start()
{
    int x_probe = -1;
    const std::string drivers = usable_drivers(&x_probe);
    bool started = false;
    if (!drivers.empty()) {
        prepare_sdl(drivers);
        started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    // SDL's own connection is made by now, or will not be: the probe's may
    // go without the server resetting under it.
    if (x_probe >= 0) {
        close(x_probe);
    }
    if (!started) {
        return nullptr;
    }
    // The offscreen and dummy drivers, which SDL falls back to without a
    // display, can neither show a window nor deliver keys.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        SDL_Quit();
        return nullptr;
    }
    return driver;
}

// Libraries write their complaints to standard error while the display is
// set up (Xlib's "Authorization required", libwayland's XDG_RUNTIME_DIR);
// none of that belongs on the user's terminal.
int quiet_stderr()
{
    if (!isatty(STDERR_FILENO)) {
        return -1;
    }
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) {
        dup2(null, STDERR_FILENO);
    }
    if (null >= 0) {
        close(null);
    }
    return saved;
}

void restore_stderr(int saved)
{
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
}
