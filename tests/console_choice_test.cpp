// The console's way of showing the page, from what the run found, and the
// facts it is found from (TERM, the terminal's device numbers).
#include <gtest/gtest.h>

#include "display/console/choice.h"

namespace {

TEST(ConsoleChoice, CardThenFramebufferThenTheTerminal)
{
    const struct {
        console_found found;
        console_way way;
    } table[] = {
        {{1, true, true, card_ready, fb_absent}, console_card},
        {{1, true, true, card_ready, fb_ready}, console_card},
        {{5, true, true, card_held, fb_ready}, console_fb},
        {{1, true, true, card_no_access, fb_ready}, console_fb},
        {{1, true, true, card_absent, fb_ready}, console_fb},
        {{1, true, true, card_no_output, fb_ready}, console_fb},
        {{1, true, true, card_no_buffer, fb_ready}, console_fb},
        // A user outside the video group: neither device opens.
        {{1, true, true, card_no_access, fb_no_access}, console_text},
        {{1, true, true, card_held, fb_unsupported}, console_text},
        {{1, true, true, card_absent, fb_absent}, console_text},
        // Not on a VT: a pseudo-terminal, a serial line, no terminal.
        {{-1, true, true, card_ready, fb_ready}, console_text},
        {{0, true, true, card_ready, fb_ready}, console_text},
        // A VT running a multiplexer, or another terminal type.
        {{1, false, true, card_ready, fb_ready}, console_text},
        // A VT whose modes are another program's, or not ours to set.
        {{1, true, false, card_ready, fb_ready}, console_text},
    };
    for (const auto& row : table) {
        EXPECT_EQ(console_way_of(row.found), row.way)
            << "vt " << row.found.vt << " term " << row.found.term_is_console << " modes "
            << row.found.modes_settable << " card " << row.found.card << " fb " << row.found.fb;
    }
}

TEST(ConsoleChoice, TermOfTheConsole)
{
    const struct {
        const char* term;
        bool console;
    } table[] = {
        {nullptr, true},      {"", true},           {"linux", true},       {"linux-16color", true},
        {"xterm", false},     {"screen", false},    {"tmux-256color", false}, {"vt100", false},
        {"linuxx", false},    {"dumb", false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(term_is_console(row.term), row.console) << (row.term ? row.term : "(unset)");
    }
}

TEST(ConsoleChoice, VirtualTerminalOfADevice)
{
    const struct {
        unsigned major;
        unsigned minor;
        int vt;
    } table[] = {
        {4, 1, 1}, {4, 2, 2}, {4, 63, 63}, {4, 0, 0},
        // Serial ports share the major number; pseudo-terminals, /dev/tty
        // and /dev/console have their own.
        {4, 64, -1}, {4, 65, -1}, {136, 3, -1}, {5, 0, -1}, {5, 1, -1}, {0, 0, -1},
    };
    for (const auto& row : table) {
        EXPECT_EQ(vt_of_device(row.major, row.minor), row.vt) << row.major << ":" << row.minor;
    }
}

}  // namespace
