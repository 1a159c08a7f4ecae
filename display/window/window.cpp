// The window back end: the SDL window and its events. The emulated screen is
// drawn into the window surface (blit.cpp) in a 4:3 box with whole-pixel
// sides, black around it; keys come as SDL's events, a close as one too.
#include "display/window/window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>
#include <string>

#include "display/screen/screen.h"
#include "display/screen/window_size.h"
#include "display/window/blit.h"
#include "display/window/colour_map.h"
#include "display/window/sdl_keys.h"
#include "display/window/startup.h"
#include "display/window/watcher.h"
#include "display/window/xlib.h"

namespace {

SDL_Window* window;
bool needs_present;
// The key press just taken types text, which SDL sends next: that text is
// no second key.
bool text_follows;
uint32_t shown_version;
uint32_t map_entries[16];  // an 8-bit display's colour-map entry of each EGA colour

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

void note_x11_window()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        xlib_watch_window(info.info.x11.window);
    }
}

void show_screen()
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr || !blit_screen(surface, map_entries)) {
        return;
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
        return !xlib_window_lost();
    default:
        // Exposed, resized, shown, focus gained or lost: show the screen
        // again. On Wayland this also commits what the decorations drew for
        // the window's new state (a title bar is a synchronised subsurface).
        needs_present = true;
        return true;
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
        if (xlib_window_lost()) {
            return false;
        }
        SDL_Event event;
        // Keys already queued are taken without showing the pages between;
        // the screen is shown only before the wait blocks.
        if (SDL_PollEvent(&event) == 0) {
            show_if_due();
            if (xlib_window_lost() || SDL_WaitEvent(&event) == 0) {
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
    const bool lost = xlib_window_lost();
    if (window != nullptr && !lost) {
        SDL_DestroyWindow(window);
    }
    window = nullptr;
    xlib_watch_window(0);
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && !lost) {
        SDL_Quit();
    }
}

bool open_window(const char* title)
{
    const char* driver = sdl_video_start();
    if (driver == nullptr) {
        return false;
    }
    int width = 0;
    int height = 0;
    initial_size(&width, &height);
    // On X the window stays unmapped until it can be drawn into, so that a
    // first one made again with another visual never flashes on the screen.
    const bool on_x11 = std::strcmp(driver, "x11") == 0;
    const Uint32 hidden = on_x11 ? Uint32{SDL_WINDOW_HIDDEN} : Uint32{0};
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | hidden;
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (window != nullptr && SDL_GetWindowSurface(window) == nullptr && on_x11) {
        // The default visual is one SDL cannot draw into: again, with one
        // it can.
        const unsigned long visual = xlib_usable_visual();
        SDL_DestroyWindow(window);
        window = nullptr;
        if (visual != 0) {
            SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(visual).c_str());
            window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
        }
    }
    const SDL_Surface* surface = window == nullptr ? nullptr : SDL_GetWindowSurface(window);
    if (surface == nullptr || (surface->format->BytesPerPixel == 1 && !allocate_colour_map(window, map_entries))) {
        close_window();
        return false;
    }
    if (on_x11) {
        SDL_ShowWindow(window);
        note_x11_window();
    }
    needs_present = true;
    return true;
}

}  // namespace

bool window_open(const char* title)
{
    watcher_enter();
    const int saved_stderr = quiet_stderr();
    const bool opened = open_window(title);
    restore_stderr(saved_stderr);
    if (opened) {
        watcher_start();
    }
    watcher_leave();
    return opened;
}

void window_present()
{
    watcher_enter();
    show_if_due();
    watcher_leave();
}

bool window_wait_key(key_codes* key)
{
    watcher_enter();
    const bool got = wait_for_key(key);
    watcher_leave();
    return got;
}

void window_close()
{
    watcher_enter();
    close_window();
    watcher_leave();
}

bool window_shown()
{
    return window != nullptr;
}

// Looks at what is queued without taking it: keys stay for the next wait.
bool window_close_queued()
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
    return xlib_window_lost();
}

void window_shut()
{
    close_window();
}
