// The Linux viewer's platform: a window where a desktop can show one, else
// the screen itself on a virtual terminal, else the picture in the
// terminal, chosen at run time in one place (back_end_open); the console is the controlling terminal. With neither,
// drawing has no visible effect and keys come from standard input. Started
// with no terminal at all (from a menu), the console is the window in text
// mode: text written outside the graphics mode is shown there until the key.
#include "display/platform.h"

#include "display/console/console.h"
#include "display/posix/standard_streams.h"
#include "display/screen/screen.h"
#include "display/terminal/terminal.h"
#include "display/tty/input.h"
#include "display/tty/tty.h"
#include "display/window/window.h"

namespace {

[[maybe_unused]] const bool standard_streams_open = open_standard_streams();

enum shown_on { nowhere, in_window, in_console, in_terminal };

shown_on shown = nowhere;
bool text_in_window;  // no terminal anywhere: a person sees only windows
bool text_shown;      // the window is open in text mode
bool graphics_on;

bool console_read_key(key_codes* key)
{
    key_wait wait = redraw_needed;
    while (wait == redraw_needed) {
        wait = tty_read_key(key);
    }
    return wait == got_key;
}

}  // namespace

void console_startup()
{
    static bool noted = false;
    if (!noted) {
        noted = true;
        tty_startup();
        text_in_window = !tty_at_hand();
    }
}

void console_restore()
{
    graphics_on = false;
    if (text_shown) {
        window_close();
        text_shown = false;
    }
    tty_restore();
}

void console_key_mode()
{
    graphics_on = true;
    tty_enter_key_mode();
}

void console_text_written(const char* text)
{
    tty_text_written(text);
    // In the graphics mode the front draws the text on the screen itself.
    if (text_in_window && !graphics_on) {
        screen_write_text(text);
        if (text_shown) {
            window_present();
        }
    }
}

bool back_end_open(const char* title)
{
    if (text_shown) {
        window_close();  // opened again with the file's title
        text_shown = false;
    }
    if (window_open(title)) {
        shown = in_window;
        tty_restore_at_exit();
    } else if (console_screen_open()) {
        shown = in_console;
    } else if (terminal_open(title)) {
        shown = in_terminal;
    } else {
        shown = nowhere;
    }
    return shown != nowhere;
}

void back_end_present()
{
    switch (shown) {
    case in_window:
        window_present();
        break;
    case in_console:
        console_screen_present();
        break;
    case in_terminal:
        terminal_present();
        break;
    case nowhere:
        break;
    }
}

bool back_end_wait_key(key_codes* key)
{
    switch (shown) {
    case in_window:
        return window_wait_key(key);
    case in_console:
        return console_screen_wait_key(key);
    case in_terminal:
        return terminal_wait_key(key);
    case nowhere:
        break;
    }
    if (text_in_window && !graphics_on && !text_shown) {
        // The usage text, or a file that cannot be opened, with no terminal
        // to show it: the text mode in a window until the key.
        text_shown = window_open("tirvel");
    }
    if (text_shown) {
        return window_wait_key(key);
    }
    return console_read_key(key);
}

void back_end_place_text()
{
    // The window shows text on the screen itself.
    if (shown == in_terminal) {
        terminal_place_text();
    }
}

void back_end_close()
{
    switch (shown) {
    case in_window:
        window_close();
        break;
    case in_console:
        console_screen_close();
        break;
    case in_terminal:
        terminal_close();
        break;
    case nowhere:
        break;
    }
    shown = nowhere;
}
