// The window back end: the emulated screen expanded straight into SDL's window
// surface, no GPU involved (a 640 x 350 picture of 16 colours gains nothing
// from one, and loading a GL driver costs most of the start-up time and a
// hundred megabytes). The 4:3 box has whole-pixel sides, nearest-neighbour
// scaling, black around it.
#include "display/window/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/posix/clock.h"
#include "display/screen/scale.h"
#include "display/screen/screen.h"
#include "display/window/display_server.h"
#include "display/window/sdl_keys.h"
#include "display/window/visual.h"

namespace {

// A display that has not completed its connection by then counts as none.
constexpr int connect_timeout_ms = 2000;

SDL_Window* window;
unsigned long x11_window;       // our window's X id, 0 when not on X11
volatile bool window_lost;      // destroyed from outside
bool needs_present;
// The key press just taken types text, which SDL sends next: that text is
// no second key.
bool text_follows;
uint32_t shown_version;
uint32_t map_entries[16];  // an 8-bit display's colour-map entry of each EGA colour

// The viewer reads its samples between our calls, and a read can block for
// good (a FIFO that stops delivering). Meanwhile nobody looks at the window:
// its close would wait for data. So a watcher looks at the window's events
// when the viewer has been away that long, and ends the run on a close. SDL
// is used by one thread at a time: ours hold sdl_in_use throughout.
constexpr int stalled_after_ms = 100;
constexpr auto watch_every = std::chrono::milliseconds(50);
std::mutex sdl_in_use;
std::atomic<long> away_since{0};
// The watcher sleeps for good while the viewer is in one of our calls (its
// key wait above all): no wake-ups while it waits for a key.
// Never destroyed: the run ends by exit() from any thread, and destroying a
// condition variable that the watcher waits on would wait for it forever.
std::mutex& away_state = *new std::mutex;
std::condition_variable& away_changed = *new std::condition_variable;
bool viewer_away;

// Xlib's own handlers end the process with status 1: on any protocol error,
// which SDL trips now and then on its second connection (BadWindow on
// X_SendEvent to a window just destroyed, as the run ends), and when the X
// server goes away. An error about our window means it was destroyed from
// outside, and ends the run like a close; others are harmless and are
// ignored. A lost connection ends the run as every other way out does,
// status 0, with the atexit handlers putting the terminal back. The handlers
// are set before SDL starts: SDL keeps the handler it finds and puts it back
// when it shuts down, which is exactly when that late error is read.
int on_x_error(Display*, XErrorEvent* error)
{
    if (x11_window != 0 && error->resourceid == x11_window) {
        window_lost = true;
    }
    return 0;
}

int x_connection_lost(Display*)
{
    std::exit(0);
}

void handle_x_errors()
{
    // The libX11 that SDL loads too; without one there is no X11 to handle.
    static void* xlib = dlopen("libX11.so.6", RTLD_NOW);
    if (xlib == nullptr) {
        return;
    }
    using error_handler = int (*)(Display*, XErrorEvent*);
    using io_error_handler = int (*)(Display*);
    auto set_error = reinterpret_cast<error_handler (*)(error_handler)>(dlsym(xlib, "XSetErrorHandler"));
    auto set_io_error = reinterpret_cast<io_error_handler (*)(io_error_handler)>(dlsym(xlib, "XSetIOErrorHandler"));
    if (set_error != nullptr) set_error(on_x_error);
    if (set_io_error != nullptr) set_io_error(x_connection_lost);
}

// The video drivers SDL may try: only the desktops that are there and can
// deliver keys, so that SDL probes nothing else (libwayland would complain on
// the terminal about a Wayland that nobody asked for). Empty when none is.
std::string usable_drivers()
{
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;  // the user's own choice
    }
    std::string drivers;
    if (x11_answers(std::getenv("DISPLAY"), connect_timeout_ms)) {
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
        handle_x_errors();
    }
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

// The first size by the desktop's usable area (640 x 480 when SDL cannot say).
void initial_size(int* width, int* height)
{
    *width = 640;
    *height = 480;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        window_start_size(usable.w, usable.h, width, height);
    }
}

// Xlib's functions, from the libX11 that SDL loads too (null without one).
void* xlib_function(const char* name)
{
    static void* xlib = dlopen("libX11.so.6", RTLD_NOW);
    return xlib == nullptr ? nullptr : dlsym(xlib, name);
}

// A visual SDL can draw into, from the server's list, for a server whose
// default visual it cannot (30 bits, 8 bits); 0 when there is none. Asked
// on a connection of our own: SDL's comes with a window, and the window is
// what the visual is for.
unsigned long usable_x_visual()
{
    auto open_display = reinterpret_cast<Display* (*)(const char*)>(xlib_function("XOpenDisplay"));
    auto close_display = reinterpret_cast<int (*)(Display*)>(xlib_function("XCloseDisplay"));
    auto get_visuals = reinterpret_cast<XVisualInfo* (*)(Display*, long, XVisualInfo*, int*)>(
        xlib_function("XGetVisualInfo"));
    auto free_x = reinterpret_cast<int (*)(void*)>(xlib_function("XFree"));
    if (open_display == nullptr || close_display == nullptr || get_visuals == nullptr || free_x == nullptr) {
        return 0;
    }
    Display* display = open_display(nullptr);
    if (display == nullptr) {
        return 0;
    }
    XVisualInfo wanted = {};
    wanted.screen = DefaultScreen(display);
    int count = 0;
    XVisualInfo* infos = get_visuals(display, VisualScreenMask, &wanted, &count);
    std::vector<x_visual> visuals;
    for (int i = 0; infos != nullptr && i < count; ++i) {
        visuals.push_back({infos[i].visualid, static_cast<visual_class>(infos[i].c_class), infos[i].depth,
                           infos[i].red_mask, infos[i].green_mask, infos[i].blue_mask});
    }
    if (infos != nullptr) {
        free_x(infos);
    }
    close_display(display);
    return choose_visual(visuals.data(), visuals.size());
}

// On an 8-bit display the window's pixels are colour-map entries: one
// allocated for each EGA colour (on a static map, the nearest it has). The
// default colour map where the window has the default visual, so that the
// colours are right without a window manager installing a map of ours.
bool allocate_map_entries()
{
    auto attributes_of = reinterpret_cast<int (*)(Display*, Window, XWindowAttributes*)>(
        xlib_function("XGetWindowAttributes"));
    auto set_map = reinterpret_cast<int (*)(Display*, Window, Colormap)>(xlib_function("XSetWindowColormap"));
    auto allocate = reinterpret_cast<int (*)(Display*, Colormap, XColor*)>(xlib_function("XAllocColor"));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (attributes_of == nullptr || set_map == nullptr || allocate == nullptr ||
        SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    if (attributes_of(display, info.info.x11.window, &attributes) == 0) {
        return false;
    }
    Colormap map = attributes.colormap;
    if (attributes.visual == DefaultVisual(display, DefaultScreen(display))) {
        map = DefaultColormap(display, DefaultScreen(display));
        set_map(display, info.info.x11.window, map);
    }
    for (int i = 0; i < 16; ++i) {
        XColor colour = {};
        colour.red = static_cast<unsigned short>((ega_palette[i] >> 16 & 0xff) * 0x101);
        colour.green = static_cast<unsigned short>((ega_palette[i] >> 8 & 0xff) * 0x101);
        colour.blue = static_cast<unsigned short>((ega_palette[i] & 0xff) * 0x101);
        if (allocate(display, map, &colour) == 0) {
            return false;
        }
        map_entries[i] = static_cast<uint32_t>(colour.pixel);
    }
    return true;
}

void note_x11_window()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        x11_window = info.info.x11.window;
    }
}

// The EGA colours as a surface of that format holds them.
void map_colours(const SDL_PixelFormat* format, uint32_t colours[16])
{
    for (int i = 0; i < 16; ++i) {
        const uint32_t c = ega_palette[i];
        colours[i] = SDL_MapRGB(format, static_cast<Uint8>(c >> 16), static_cast<Uint8>(c >> 8),
                                static_cast<Uint8>(c));
    }
}

// The screen into a 32-bit surface, each EGA colour as the word given: the
// box as the screen expands it (exact at every size from 640 x 480 up,
// reduced without losing a line below), black around it.
void expand_into(SDL_Surface* surface, const uint32_t colours[16])
{
    const pixel_box box = box_4_3_px(surface->w, surface->h);
    if (box.width <= 0 || box.height <= 0) {
        return;
    }
    const SDL_Rect margins[4] = {
        {0, 0, surface->w, box.y},
        {0, box.y + box.height, surface->w, surface->h - box.y - box.height},
        {0, box.y, box.x, box.height},
        {box.x + box.width, box.y, surface->w - box.x - box.width, box.height},
    };
    SDL_FillRects(surface, margins, 4, colours[0]);
    const size_t pitch = static_cast<size_t>(surface->pitch) / sizeof(uint32_t);
    auto* pixels = static_cast<uint32_t*>(surface->pixels);
    scale_screen_colours(box.width, box.height, colours, pixels + static_cast<size_t>(box.y) * pitch + box.x, pitch);
}

void show_screen()
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) {
        return;
    }
    uint32_t colours[16];
    if (surface->format->BytesPerPixel == 4) {
        map_colours(surface->format, colours);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        expand_into(surface, colours);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else {
        // A display of another depth: expanded at 32 bits, then converted by
        // SDL (15 and 16 bits: the nearest colour the display has), or, on an
        // 8-bit display, narrowed to the colour-map entries allocated for
        // the EGA colours.
        SDL_Surface* wide = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
        if (wide == nullptr) {
            return;
        }
        if (surface->format->BytesPerPixel == 1) {
            expand_into(wide, map_entries);
            if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
            for (int y = 0; y < surface->h; ++y) {
                const auto* from = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(wide->pixels) +
                                                                     static_cast<size_t>(y) * static_cast<size_t>(wide->pitch));
                auto* to = static_cast<uint8_t*>(surface->pixels) +
                           static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
                for (int x = 0; x < surface->w; ++x) {
                    to[x] = static_cast<uint8_t>(from[x]);
                }
            }
            if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        } else {
            map_colours(wide->format, colours);
            expand_into(wide, colours);
            SDL_BlitSurface(wide, nullptr, surface, nullptr);
        }
        SDL_FreeSurface(wide);
    }
    SDL_UpdateWindowSurface(window);
    shown_version = screen_version();
    needs_present = false;
}

// What a window event means for the picture; false when the window is gone.
bool handle_window_event(const SDL_WindowEvent& event)
{
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        return false;
    case SDL_WINDOWEVENT_HIDDEN:
        // Unmapped: minimised, or destroyed from outside. Drawing tells which,
        // as an X error about our window.
        show_screen();
        return !window_lost;
    default:
        // Exposed, resized, shown, focus gained or lost: show the screen
        // again. On Wayland this also commits what the decorations drew for
        // the window's new state (a title bar is a synchronised subsurface).
        needs_present = true;
        return true;
    }
}

void set_viewer_away(bool away)
{
    {
        const std::lock_guard<std::mutex> lock(away_state);
        viewer_away = away;
    }
    if (away) {
        away_changed.notify_one();
    }
}

void enter_window()
{
    set_viewer_away(false);
    sdl_in_use.lock();
}

void leave_window()
{
    away_since = monotonic_ms();
    sdl_in_use.unlock();
    set_viewer_away(true);
}

// Looks at what is queued without taking it: keys stay for the next wait.
bool close_asked()
{
    SDL_PumpEvents();
    SDL_Event events[64];
    if (SDL_PeepEvents(events, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) {
        return true;
    }
    const int queued = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < queued; ++i) {
        if (events[i].window.event == SDL_WINDOWEVENT_CLOSE) {
            return true;
        }
    }
    return window_lost;
}

void close_window();

void watch_while_away()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(away_state);
            away_changed.wait(lock, [] { return viewer_away; });
        }
        std::this_thread::sleep_for(watch_every);
        if (!sdl_in_use.try_lock()) {
            continue;  // the viewer is in a wait of its own, or drawing
        }
        if (window == nullptr) {
            sdl_in_use.unlock();
            return;
        }
        if (monotonic_ms() - away_since >= stalled_after_ms && close_asked()) {
            // The run's end as a close in a key wait gives it: the window
            // gone, the terminal put back (at exit), status 0.
            close_window();
            std::exit(0);
        }
        sdl_in_use.unlock();
    }
}

void show_if_due()
{
    if (window != nullptr && (needs_present || screen_version() != shown_version)) {
        show_screen();
    }
}

bool wait_for_key(key_codes* key)
{
    for (;;) {
        if (window_lost) {
            return false;
        }
        SDL_Event event;
        // Keys already queued are taken without showing the pages between;
        // the screen is shown only before the wait blocks.
        if (SDL_PollEvent(&event) == 0) {
            show_if_due();
            if (window_lost || SDL_WaitEvent(&event) == 0) {
                return false;
            }
        }
        switch (event.type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            if (!handle_window_event(event.window)) {
                return false;
            }
            break;
        case SDL_KEYDOWN:
            text_follows = false;
            if (translate_sdl_key(event.key.keysym.sym, event.key.keysym.scancode, event.key.keysym.mod, key)) {
                text_follows = sdl_key_types_text(*key, event.key.keysym.mod);
                return true;
            }
            break;
        case SDL_TEXTINPUT:
            // The text of the key just taken, or of a key that came as text
            // alone.
            if (text_follows) {
                text_follows = false;
            } else if (translate_sdl_text(event.text.text, key)) {
                return true;
            }
            break;
        default:
            break;
        }
    }
}

void close_window()
{
    // A window destroyed from outside is not destroyed again: SDL would wait
    // for it to be unmapped, which never comes.
    if (window != nullptr && !window_lost) {
        SDL_DestroyWindow(window);
    }
    window = nullptr;
    x11_window = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && !window_lost) {
        SDL_Quit();
    }
}

bool open_window(const char* title)
{
    const std::string drivers = usable_drivers();
    if (drivers.empty()) {
        return false;
    }
    prepare_sdl(drivers);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    // The offscreen and dummy drivers, which SDL falls back to without a
    // display, can neither show a window nor deliver keys.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        SDL_Quit();
        return false;
    }
    int width = 0;
    int height = 0;
    initial_size(&width, &height);
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window != nullptr && SDL_GetWindowSurface(window) == nullptr && std::strcmp(driver, "x11") == 0) {
        // The default visual is one SDL cannot draw into: again, with one
        // it can.
        const unsigned long visual = usable_x_visual();
        SDL_DestroyWindow(window);
        window = nullptr;
        if (visual != 0) {
            SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(visual).c_str());
            window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        }
    }
    SDL_Surface* surface = window == nullptr ? nullptr : SDL_GetWindowSurface(window);
    if (surface == nullptr || (surface->format->BytesPerPixel == 1 && !allocate_map_entries())) {
        close_window();
        return false;
    }
    if (std::strcmp(driver, "x11") == 0) {
        note_x11_window();
    }
    needs_present = true;
    return true;
}

}  // namespace

bool window_open(const char* title)
{
    enter_window();
    const int saved_stderr = quiet_stderr();
    const bool opened = open_window(title);
    restore_stderr(saved_stderr);
    if (opened) {
        std::thread(watch_while_away).detach();
    }
    leave_window();
    return opened;
}

void window_present()
{
    enter_window();
    show_if_due();
    leave_window();
}

bool window_wait_key(key_codes* key)
{
    enter_window();
    const bool got = wait_for_key(key);
    leave_window();
    return got;
}

void window_close()
{
    enter_window();
    close_window();
    leave_window();
}
