// The front of the display layer: every operation of display.h except the
// drawing ones (the emulated screen's, screen/screen.cpp; on DOS the real
// EGA's, in dos/) is defined here and nowhere else. It holds what every platform shares: the
// mode, the split of two-code keys, the order of text output and the title.
// What shows the screen and where keys come from is the platform's
// (platform.h), linked in by the build; nothing here names one.
#include "display/display.h"

#include <cstdio>
#include <cstdlib>

#include "display/platform.h"
#include "display/screen/screen.h"
#include "display/text/title.h"

namespace {

bool back_end_shown;
bool graphics_on;
int pending_scan = -1;
char title[512] = "tirvel";

[[noreturn]] void end_run()
{
    set_video_mode(-1);
    std::exit(0);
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
        if (!back_end_shown) {
            back_end_shown = back_end_open(title);
        }
        return;
    }
    graphics_on = false;
    pending_scan = -1;
    if (back_end_shown) {
        back_end_close();
        back_end_shown = false;
    }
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
    if (!back_end_wait_key(&key)) {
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
    if (graphics_on && back_end_shown) {
        back_end_place_text();
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
    console_text_written(text);
    if (graphics_on) {
        screen_write_text(text);
        if (back_end_shown) {
            back_end_present();
        }
    }
}
