// The front of the display layer: every operation of display.h except the
// drawing ones (which work on the emulated screen, screen.cpp) is defined
// here and nowhere else. It holds what every screen shares: the mode, the
// split of two-code keys, the order of text output, the title, and the choice
// of a back end when the graphics mode is selected.
//
// The back ends are peers behind the five operations of back_ends.h (open,
// present, wait for a key, place text, close); the front calls the chosen
// one through a plain switch per operation, and none calls another. The
// window comes first, then the picture in the terminal; with neither,
// drawing has no visible effect and keys come from standard input. Built for
// the web, the page is the only back end, and there is no terminal. Built
// for the thumbnailer, the PNG file is the only one: no terminal, no keys.
#include "display.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "back_ends.h"
#include "screen.h"
#include "title.h"
#if !defined(__EMSCRIPTEN__) && !defined(TIRVEL_THUMBNAILER)
#include "terminal.h"
#endif

namespace {

enum back_end { no_back_end, window_back_end, picture_back_end, web_back_end, thumbnail_back_end };

// The terminal that the run keeps and gives back, where there is one.
#if defined(__EMSCRIPTEN__) || defined(TIRVEL_THUMBNAILER)
void console_startup() {}
void console_restore() {}
void console_key_mode() {}
void console_text_written(const char*) {}
#endif
#if defined(__EMSCRIPTEN__)
// Before the graphics mode (the usage text, a file that cannot be opened)
// the page still gives keys.
bool console_read_key(key_codes* key)
{
    return web_wait_key(key);
}
#elif defined(TIRVEL_THUMBNAILER)
// A key wait before the graphics mode: the file could not be opened after
// all, and the thumbnail back end says so.
bool console_read_key(key_codes* key)
{
    return thumbnail_wait_key(key);
}
#else
void console_startup()
{
    terminal_startup();
}

void console_restore()
{
    terminal_restore();
}

void console_key_mode()
{
    terminal_enter_key_mode();
}

void console_text_written(const char* text)
{
    terminal_text_written(text);
}

bool console_read_key(key_codes* key)
{
    key_wait wait = redraw_needed;
    while (wait == redraw_needed) {
        wait = terminal_read_key(key);
    }
    return wait == got_key;
}
#endif

// Descriptors 0, 1 and 2 must be open before anything else is, or the sample
// file could become standard input (and its bytes keys) or output. Closed
// ones lead to /dev/null; this runs before main.
bool open_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    return true;
}

[[maybe_unused]] const bool standard_streams_open = open_standard_streams();

back_end shown_on = no_back_end;
bool graphics_on;
int pending_scan = -1;
char title[512] = "tirvel";

[[noreturn]] void end_run()
{
    set_video_mode(-1);
    std::exit(0);
}

back_end choose_back_end()
{
#if defined(__EMSCRIPTEN__)
    return web_open(title) ? web_back_end : no_back_end;
#elif defined(TIRVEL_THUMBNAILER)
    return thumbnail_open(title) ? thumbnail_back_end : no_back_end;
#else
    if (window_open(title)) {
        return window_back_end;
    }
    if (picture_open(title)) {
        return picture_back_end;
    }
    return no_back_end;
#endif
}

bool wait_key(key_codes* key)
{
    switch (shown_on) {
#if defined(__EMSCRIPTEN__)
    case web_back_end:
        return web_wait_key(key);
#elif defined(TIRVEL_THUMBNAILER)
    case thumbnail_back_end:
        return thumbnail_wait_key(key);
#else
    case window_back_end:
        return window_wait_key(key);
    case picture_back_end:
        return picture_wait_key(key);
#endif
    default:
        break;
    }
    return console_read_key(key);
}

void present()
{
    switch (shown_on) {
#if defined(__EMSCRIPTEN__)
    case web_back_end:
        web_present();
        break;
#elif defined(TIRVEL_THUMBNAILER)
    case thumbnail_back_end:
        thumbnail_present();
        break;
#else
    case window_back_end:
        window_present();
        break;
    case picture_back_end:
        picture_present();
        break;
#endif
    default:
        break;
    }
}

void place_text()
{
    switch (shown_on) {
#if defined(__EMSCRIPTEN__)
    case web_back_end:
        web_place_text();
        break;
#elif defined(TIRVEL_THUMBNAILER)
    case thumbnail_back_end:
        thumbnail_place_text();
        break;
#else
    case window_back_end:
        window_place_text();
        break;
    case picture_back_end:
        picture_place_text();
        break;
#endif
    default:
        break;
    }
}

void close_back_end()
{
    switch (shown_on) {
#if defined(__EMSCRIPTEN__)
    case web_back_end:
        web_close();
        break;
#elif defined(TIRVEL_THUMBNAILER)
    case thumbnail_back_end:
        thumbnail_close();
        break;
#else
    case window_back_end:
        window_close();
        break;
    case picture_back_end:
        picture_close();
        break;
#endif
    default:
        break;
    }
    shown_on = no_back_end;
}

}  // namespace

void set_title(const char* file_name)
{
    console_startup();
    make_title(file_name, title, sizeof title);
}

void set_video_mode(int16_t mode)
{
    console_startup();
    if (mode == 16) {
        console_key_mode();
        screen_reset();
        move_to(0, 0);
        graphics_on = true;
        if (shown_on == no_back_end) {
            shown_on = choose_back_end();
        }
        return;
    }
    graphics_on = false;
    pending_scan = -1;
    close_back_end();
    console_restore();
}

uint8_t read_key()
{
    console_startup();
    if (pending_scan >= 0) {
        const auto scan = static_cast<uint8_t>(pending_scan);
        pending_scan = -1;
        return scan;
    }
    key_codes key = {};
    if (!wait_key(&key)) {
        end_run();
    }
    if (key.count == 2) {
        pending_scan = key.code[1];
    }
    return key.code[0];
}

void write_text(const char* text)
{
    console_startup();
    if (graphics_on) {
        place_text();
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
    console_text_written(text);
    if (graphics_on) {
        screen_write_text(text);
        present();
    }
}
