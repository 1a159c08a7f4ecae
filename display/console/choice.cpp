// The console's way of showing the page, decided from what was found.
#include "display/console/choice.h"

#include <cstring>

console_way console_way_of(const console_found& found)
{
    if (found.vt <= 0 || !found.term_is_console || !found.modes_settable) {
        return console_text;
    }
    if (found.card == card_ready) {
        return console_card;
    }
    if (found.fb == fb_ready) {
        return console_fb;
    }
    return console_text;
}

bool term_is_console(const char* term)
{
    if (term == nullptr || term[0] == '\0') {
        return true;
    }
    return std::strcmp(term, "linux") == 0 || std::strncmp(term, "linux-", 6) == 0;
}

int vt_of_device(unsigned major, unsigned minor)
{
    // The kernel's TTY_MAJOR; minors from 64 on are the serial ports.
    constexpr unsigned tty_major = 4;
    if (major != tty_major || minor > 63) {
        return -1;
    }
    return static_cast<int>(minor);
}
