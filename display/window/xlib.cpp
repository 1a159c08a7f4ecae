// The window's own Xlib calls: one dlopen of the libX11 that SDL loads too,
// the error handlers that end the run as every other way out does, and the
// server's list of visuals.
#include "display/window/xlib.h"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

#include "display/window/visual.h"

namespace {

unsigned long watched_window;  // our window's X id, 0 when not on X11
volatile bool window_lost;     // destroyed from outside

template <typename call>
bool take(void* library, const char* name, call* to)
{
    *to = reinterpret_cast<call>(dlsym(library, name));
    return *to != nullptr;
}

bool load(xlib_calls* calls)
{
    void* library = dlopen("libX11.so.6", RTLD_NOW);
    return library != nullptr && take(library, "XSetErrorHandler", &calls->set_error_handler) &&
           take(library, "XSetIOErrorHandler", &calls->set_io_error_handler) &&
           take(library, "XOpenDisplay", &calls->open_display) &&
           take(library, "XCloseDisplay", &calls->close_display) &&
           take(library, "XGetVisualInfo", &calls->get_visual_info) && take(library, "XFree", &calls->free) &&
           take(library, "XGetWindowAttributes", &calls->get_window_attributes) &&
           take(library, "XSetWindowColormap", &calls->set_window_colormap) &&
           take(library, "XAllocColor", &calls->alloc_color);
}

// Xlib's own handlers end the process with status 1: on any protocol error,
// which SDL trips now and then on its second connection (BadWindow on
// X_SendEvent to a window just destroyed, as the run ends), and when the X
// server goes away. An error about our window means it was destroyed from
// outside, and ends the run like a close; others are harmless and are
// ignored. A lost connection ends the run as every other way out does,
// status 0, with the atexit handlers putting the terminal back.
int on_x_error(Display*, XErrorEvent* error)
{
    if (watched_window != 0 && error->resourceid == watched_window) {
        window_lost = true;
    }
    return 0;
}

int x_connection_lost(Display*)
{
    std::exit(0);
}

}  // namespace

const xlib_calls* xlib()
{
    static xlib_calls calls;
    static const bool loaded = load(&calls);
    return loaded ? &calls : nullptr;
}

void xlib_handle_errors()
{
    const xlib_calls* x = xlib();
    if (x != nullptr) {
        x->set_error_handler(on_x_error);
        x->set_io_error_handler(x_connection_lost);
    }
}

void xlib_watch_window(unsigned long window)
{
    watched_window = window;
}

bool xlib_window_lost()
{
    return window_lost;
}

unsigned long xlib_usable_visual()
{
    // Asked on a connection of our own: SDL's comes with a window, and the
    // window is what the visual is for.
    const xlib_calls* x = xlib();
    Display* display = x == nullptr ? nullptr : x->open_display(nullptr);
    if (display == nullptr) {
        return 0;
    }
    XVisualInfo wanted = {};
    wanted.screen = DefaultScreen(display);
    int count = 0;
    XVisualInfo* infos = x->get_visual_info(display, VisualScreenMask, &wanted, &count);
    std::vector<x_visual> visuals;
    for (int i = 0; infos != nullptr && i < count; ++i) {
        visuals.push_back({infos[i].visualid, static_cast<visual_class>(infos[i].c_class), infos[i].depth,
                           infos[i].red_mask, infos[i].green_mask, infos[i].blue_mask});
    }
    if (infos != nullptr) {
        x->free(infos);
    }
    x->close_display(display);
    return choose_visual(visuals.data(), visuals.size());
}
