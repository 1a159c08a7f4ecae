// The Linux viewer's platform: a window where a desktop can show one, else
// the picture in the terminal, chosen at run time in one place
// (back_end_open); the console is the controlling terminal. With neither,
// drawing has no visible effect and keys come from standard input.
#include "display/platform.h"

#include "display/posix/standard_streams.h"
#include "display/terminal/input.h"
#include "display/terminal/terminal.h"
#include "display/terminal/tty.h"
#include "display/window/window.h"

namespace {

[[maybe_unused]] const bool standard_streams_open = open_standard_streams();

enum shown_on { nowhere, in_window, in_terminal };

shown_on shown = nowhere;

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
    tty_startup();
}

void console_restore()
{
    tty_restore();
}

void console_key_mode()
{
    tty_enter_key_mode();
}

void console_text_written(const char* text)
{
    tty_text_written(text);
}

bool back_end_open(const char* title)
{
    if (window_open(title)) {
        shown = in_window;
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
    case in_terminal:
        return terminal_wait_key(key);
    case nowhere:
        break;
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
    case in_terminal:
        terminal_close();
        break;
    case nowhere:
        break;
    }
    shown = nowhere;
}
