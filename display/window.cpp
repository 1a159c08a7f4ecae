// The display operations on Linux: the emulated screen shown in an SDL window
// with keys from that window; where no window can be shown, the screen in the
// terminal (if there is one) and keys from standard input.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "screen.h"
#include "sdl_keys.h"
#include "term_picture.h"
#include "terminal.h"

namespace {

// How often a key wait looks at the quit signals that SDL cannot see.
constexpr int signal_check_ms = 100;

SDL_Window* window;
SDL_Renderer* renderer;
SDL_Texture* texture;
bool graphics_on;
bool needs_present;
int pending_scan = -1;
char title[512] = "tirvel";
unsigned long x11_window;          // our window's X id, 0 when not on X11
volatile bool window_lost;         // destroyed from outside

[[noreturn]] void end_run()
{
    set_video_mode(-1);
    std::exit(0);
}

// The title must be UTF-8: bytes that are not become U+FFFD, control
// characters (a newline in a file name) become '?'.
void make_title(const char* name)
{
    static const char prefix[] = "tirvel - ";
    size_t out = 0;
    const size_t room = sizeof title - 4;
    std::memcpy(title, prefix, sizeof prefix - 1);
    out = sizeof prefix - 1;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p != 0 && out < room) {
        size_t length = 0;
        if (*p < 0x80) {
            length = 1;
        } else if (*p >= 0xc2 && *p <= 0xdf) {
            length = 2;
        } else if (*p >= 0xe0 && *p <= 0xef) {
            length = 3;
        } else if (*p >= 0xf0 && *p <= 0xf4) {
            length = 4;
        }
        bool valid = length > 0;
        for (size_t i = 1; valid && i < length; ++i) {
            valid = (p[i] & 0xc0) == 0x80;
        }
        if (!valid) {
            title[out++] = '\xef';
            title[out++] = '\xbf';
            title[out++] = '\xbd';
            ++p;
        } else if (length == 1) {
            title[out++] = (*p < 0x20 || *p == 0x7f) ? '?' : static_cast<char>(*p);
            ++p;
        } else {
            if (out + length > room) {
                break;
            }
            std::memcpy(title + out, p, length);
            out += length;
            p += length;
        }
    }
    title[out] = '\0';
}

void close_window()
{
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    x11_window = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        SDL_Quit();
    }
}

// Xlib's own handlers end the process with status 1: on any protocol error,
// which SDL trips now and then on its second connection (BadWindow on
// X_SendEvent to a window just destroyed, as the run ends), and when the X
// server goes away. An error about our window means it was destroyed from
// outside, and ends the run like a close; others are harmless and are
// ignored. A lost connection ends the run as every other way out does,
// terminal restored, status 0. The handlers are set before SDL starts: SDL
// keeps the handler it finds and puts it back when it shuts down, which is
// exactly when that late error is read.
int on_x_error(Display*, XErrorEvent* error)
{
    if (x11_window != 0 && error->resourceid == x11_window) {
        window_lost = true;
    }
    return 0;
}

int x_connection_lost(Display*)
{
    terminal_restore();
    std::fflush(stdout);
    _exit(0);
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

int render_driver(const char* name)
{
    const int count = SDL_GetNumRenderDrivers();
    for (int i = 0; i < count; ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// A window counts only where SDL can show it and deliver keys to it: the
// offscreen and dummy drivers, which SDL falls back to without a display,
// can do neither.
void open_window()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (std::getenv("DISPLAY") != nullptr) {
        handle_x_errors();
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        close_window();
        return;
    }
    const bool x11 = std::strcmp(driver, "x11") == 0;

    int width = 640;
    int height = 480;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 1280 && usable.h >= 960) {
        width = 1280;
        height = 960;
    }
    // The window is made for OpenGL from the start when that renderer exists:
    // SDL would otherwise replace it when the renderer is attached, which
    // costs start-up time and leaves requests in flight to a window that is
    // gone (an X error, which Xlib answers with exit(1)).
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // SDL_RENDER_DRIVER, when the user sets it, chooses instead.
    const int opengl = SDL_GetHint(SDL_HINT_RENDER_DRIVER) == nullptr ? render_driver("opengl") : -1;
    if (opengl >= 0) {
        window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                  flags | SDL_WINDOW_OPENGL);
        renderer = window != nullptr ? SDL_CreateRenderer(window, opengl, 0) : nullptr;
        if (renderer == nullptr && window != nullptr) {
            SDL_DestroyWindow(window);
            window = nullptr;
        }
    }
    if (renderer == nullptr) {
        window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
        if (window != nullptr) {
            renderer = SDL_CreateRenderer(window, -1, 0);
        }
        if (renderer == nullptr && window != nullptr) {
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        }
    }
    if (renderer != nullptr) {
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    screen_width, screen_height);
    }
    if (texture == nullptr) {
        close_window();
        return;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (x11 && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        x11_window = info.info.x11.window;
    }
    needs_present = true;
}

void expand_screen()
{
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) {
        return;
    }
    for (int y = 0; y < screen_height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(pixels) + y * pitch);
        for (int x = 0; x < screen_width; ++x) {
            row[x] = 0xff000000u | ega_palette[screen_pixels[y][x]];
        }
    }
    SDL_UnlockTexture(texture);
}

// The screen in the largest 4:3 box with whole-pixel sides, centred, black
// around it: 350 EGA lines filled a 4:3 monitor.
void present()
{
    if (window == nullptr) {
        return;
    }
    if (screen_changed) {
        expand_screen();
        screen_changed = false;
    }
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    SDL_Rect box;
    box.w = width < height * 4 / 3 ? width : height * 4 / 3;
    box.h = box.w * 3 / 4;
    box.x = (width - box.w) / 2;
    box.y = (height - box.h) / 2;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &box);
    SDL_RenderPresent(renderer);
    needs_present = false;
}

bool window_read_key(key_codes* key)
{
    for (;;) {
        if (quit_requested() || window_lost) {
            return false;
        }
        SDL_Event event;
        // Keys already queued are taken without showing the pages between.
        if (SDL_PollEvent(&event) == 0) {
            if (needs_present || screen_changed) {
                present();
            }
            if (SDL_WaitEventTimeout(&event, signal_check_ms) == 0) {
                continue;
            }
        }
        switch (event.type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                return false;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_RESIZED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_SHOWN:
                needs_present = true;
                break;
            default:
                break;
            }
            break;
        case SDL_KEYDOWN:
            if (translate_sdl_key(event.key.keysym.sym, event.key.keysym.mod, key)) {
                return true;
            }
            break;
        default:
            break;
        }
    }
}

}  // namespace

void set_title(const char* file_name)
{
    terminal_startup();
    make_title(file_name);
    if (window != nullptr) {
        SDL_SetWindowTitle(window, title);
    }
}

void set_video_mode(int16_t mode)
{
    terminal_startup();
    if (mode == 16) {
        screen_reset();
        move_to(0, 0);
        graphics_on = true;
        if (window == nullptr) {
            open_window();
        }
        if (window == nullptr) {
            picture_open();
        }
        needs_present = true;
        return;
    }
    graphics_on = false;
    pending_scan = -1;
    picture_close();
    close_window();
    terminal_restore();
}

uint8_t read_key()
{
    terminal_startup();
    if (quit_requested()) {
        end_run();
    }
    if (pending_scan >= 0) {
        const auto scan = static_cast<uint8_t>(pending_scan);
        pending_scan = -1;
        return scan;
    }
    key_codes key = {};
    bool got = false;
    if (window != nullptr) {
        got = window_read_key(&key);
    } else {
        key_wait wait = redraw_needed;
        for (bool force = false; wait == redraw_needed; force = true) {
            // A page whose next key is already there is not sent at all.
            if (force || !terminal_key_ready()) {
                picture_present(force);
            }
            wait = terminal_read_key(&key);
        }
        got = wait == got_key;
    }
    if (!got) {
        end_run();
    }
    if (key.count == 2) {
        pending_scan = key.code[1];
    }
    return key.code[0];
}

void write_text(const char* text)
{
    terminal_startup();
    if (graphics_on) {
        picture_place_text();
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
    if (graphics_on) {
        screen_write_text(text);
        present();
        picture_present(false);
    }
}
