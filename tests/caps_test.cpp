// What each terminal gets, decided without a terminal: its names and the very
// bytes it answers with, through the key decoder, to a format, colours and
// cell geometry; and where the picture goes in a terminal of a given size.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "display/terminal/caps.h"
#include "display/tty/answers.h"
#include "display/tty/decode.h"

namespace {

// The replies a terminal sent, through the decoder that reads them at run time.
terminal_answers answers_from(const std::string& replies)
{
    terminal_answers answers = {};
    size_t pos = 0;
    while (pos < replies.size()) {
        key_codes key = {};
        terminal_reply reply = {};
        const size_t taken = decode_terminal_key(reinterpret_cast<const uint8_t*>(replies.data()) + pos,
                                                 replies.size() - pos, true, &key, &reply);
        EXPECT_EQ(key.count, 0) << "a reply read as a key at " << pos;
        note_answer(reply, &answers);
        pos += taken;
    }
    return answers;
}

const char* kitty_ok = "\x1b_Gi=31;OK\x1b\\";
const char* tmux_attributes = "\x1b[?1;2c";

struct terminal_case {
    const char* name;
    terminal_names names;
    bool passthrough;  // behind tmux: tmux passes sequences on
    std::string replies;
    terminal_size size;
    terminal_route route;
    picture_format format;
    colour_depth colours;
    int cell_width;
    int cell_height;
};

TEST(TerminalCapabilities, EachTerminalGetsItsBestPicture)
{
    const std::string tmux_kitty = std::string(tmux_attributes) + kitty_ok + "\x1b[6;20;10t\x1b[?62;c";
    const terminal_case table[] = {
        {"kitty", {"xterm-kitty", "truecolor", nullptr, nullptr}, false,
         std::string(kitty_ok) + "\x1b[?62;c", {100, 40, 1000, 800}, route_direct, picture_kitty,
         colours_truecolour, 10, 20},
        {"xterm -ti vt340", {"xterm", nullptr, nullptr, nullptr}, false, "\x1b[?63;1;2;4;6;9;15;16;22;28c",
         {120, 45, 0, 0}, route_direct, picture_sixel, colours_16, 8, 16},
        {"xterm", {"xterm-256color", nullptr, nullptr, nullptr}, false,
         "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", {80, 24, 480, 312}, route_direct, picture_symbols,
         colours_256, 6, 13},
        {"mlterm", {"xterm", nullptr, nullptr, nullptr}, false, "\x1b[?63;1;2;3;4;6;7;15;18;22;29c",
         {150, 55, 1050, 770}, route_direct, picture_sixel, colours_16, 7, 14},
        {"foot", {"foot", "truecolor", nullptr, nullptr}, false, "\x1b[?62;4;22c", {150, 55, 1050, 1100},
         route_direct, picture_sixel, colours_truecolour, 7, 20},
        {"konsole: kitty before sixel", {"xterm-256color", "truecolor", nullptr, nullptr}, false,
         std::string(kitty_ok) + "\x1b[?62;1;4c", {100, 40, 900, 760}, route_direct, picture_kitty,
         colours_truecolour, 9, 19},
        // No pixels in TIOCGWINSZ, no cell size: the text area over the cells.
        {"VTE", {"xterm-256color", "truecolor", nullptr, nullptr}, false, "\x1b[4;432;720t\x1b[?65;1;9c",
         {80, 24, 0, 0}, route_direct, picture_symbols, colours_truecolour, 9, 18},
        // Eterm's text area counts its border and menu bar; the pixels it
        // sets for the terminal do not (and it sends no device attributes).
        {"Eterm", {"Eterm", "Eterm", nullptr, nullptr}, false, "\x1b[4;343;490t\x1b[8;24;80t", {80, 24, 480, 312},
         route_direct, picture_symbols, colours_16, 6, 13},
        {"VTE answering no size", {"xterm-256color", "truecolor", nullptr, nullptr}, false, "\x1b[?65;1;9c",
         {80, 24, 0, 0}, route_direct, picture_symbols, colours_truecolour, 8, 16},
        {"rxvt-unicode", {"rxvt-unicode-256color", nullptr, nullptr, nullptr}, false, "\x1b[?1;2c",
         {80, 24, 0, 0}, route_direct, picture_symbols, colours_256, 8, 16},
        {"kitty's answer to another id", {"xterm-kitty", "truecolor", nullptr, nullptr}, false,
         "\x1b_Gi=3;OK\x1b\\\x1b[?62;c", {100, 40, 1000, 800}, route_direct, picture_symbols, colours_truecolour,
         10, 20},
        {"kitty's error", {"xterm-kitty", "truecolor", nullptr, nullptr}, false,
         "\x1b_Gi=31;ENOTSUPPORTED\x1b\\\x1b[?62;c", {100, 40, 1000, 800}, route_direct, picture_symbols,
         colours_truecolour, 10, 20},
        // The outer terminal's cell size wins over the pane's pixels, which
        // are tmux's guess.
        {"tmux, passthrough on, kitty outside", {"tmux-256color", "truecolor", "/tmp/tmux-0/default,1,0", nullptr},
         true, tmux_kitty, {100, 40, 1600, 1280}, route_tmux, picture_kitty, colours_truecolour, 10, 20},
        {"tmux, passthrough on, foot outside", {"tmux-256color", "truecolor", "/tmp/tmux-0/default,1,0", nullptr},
         true, std::string(tmux_attributes) + "\x1b[6;14;7t\x1b[?62;4;22c", {80, 23, 1280, 736}, route_tmux,
         picture_sixel, colours_truecolour, 7, 14},
        // The outer text area over the outer window's cells, not the pane's.
        {"tmux, outer text area and window", {"tmux-256color", "truecolor", "/tmp/tmux-0/default,1,0", nullptr},
         true, std::string(tmux_attributes) + "\x1b[4;864;1440t\x1b[8;48;160t\x1b[?62;4c", {80, 48, 0, 0},
         route_tmux, picture_sixel, colours_truecolour, 9, 18},
        // An outer answer that comes after tmux's own and the kitty answer
        // but not the outer device attributes (tmux kept them) still counts.
        {"tmux keeping the outer attributes", {"tmux-256color", "truecolor", "/tmp/tmux-0/default,1,0", nullptr},
         true, std::string(tmux_attributes) + kitty_ok, {100, 40, 0, 0}, route_tmux, picture_kitty,
         colours_truecolour, 8, 16},
        {"tmux, passthrough on, xterm with sixel outside", {"screen", nullptr, "/tmp/tmux-0/default,1,0", nullptr},
         true, std::string(tmux_attributes) + "\x1b[?63;1;2;4;6;9;15;16;22;28c", {130, 52, 0, 0}, route_tmux,
         picture_sixel, colours_16, 8, 16},
        {"tmux, passthrough off", {"tmux-256color", "truecolor", "/tmp/tmux-0/default,1,0", nullptr}, false, "",
         {100, 40, 0, 0}, route_tmux, picture_symbols, colours_truecolour, 8, 16},
        {"GNU screen", {"screen", nullptr, nullptr, "1234.pts-0.host"}, false, "", {80, 24, 0, 0},
         route_screen, picture_symbols, colours_16, 8, 16},
        // screen drops 24-bit colours: 256 where the terminal outside has many.
        {"GNU screen in kitty", {"screen", "truecolor", nullptr, "1234.pts-0.host"}, false, "", {80, 24, 0, 0},
         route_screen, picture_symbols, colours_256, 8, 16},
        // Whatever passes through tmux meets screen: it counts as screen.
        {"tmux inside GNU screen", {"tmux-256color", "truecolor", "/tmp/tmux-0/default,1,0", "1234.pts-0.host"},
         true, "", {80, 24, 0, 0}, route_screen, picture_symbols, colours_256, 8, 16},
        {"screen's TERM without STY (over ssh)", {"screen-256color", nullptr, nullptr, nullptr}, false, "",
         {80, 24, 0, 0}, route_screen, picture_symbols, colours_256, 8, 16},
        {"a silent terminal", {"xterm", nullptr, nullptr, nullptr}, false, "", {80, 24, 0, 0}, route_direct,
         picture_symbols, colours_16, 8, 16},
    };
    for (const terminal_case& t : table) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(terminal_can_draw(t.names));
        const terminal_route route = route_of(t.names);
        EXPECT_EQ(route, t.route);
        const terminal_answers answers = answers_from(t.replies);
        EXPECT_EQ(format_of(route, t.passthrough, answers), t.format);
        EXPECT_EQ(colours_of(t.names, route), t.colours);
        cell_geometry g = {};
        ASSERT_TRUE(geometry_of(t.size, route, answers, &g));
        EXPECT_EQ(g.columns, t.size.columns);
        EXPECT_EQ(g.rows, t.size.rows);
        EXPECT_EQ(g.cell_width, t.cell_width);
        EXPECT_EQ(g.cell_height, t.cell_height);
    }
}

TEST(TerminalCapabilities, EtermGetsColouredSpacesInsteadOfHalfBlocks)
{
    struct {
        const char* name;
        terminal_names names;
        const char* client_term;  // what tmux said of its client's terminal
        bool half_block;
    } cases[] = {
        {"Eterm", {"Eterm", "Eterm", nullptr, nullptr}, nullptr, false},
        {"Eterm-color", {"Eterm-color", nullptr, nullptr, nullptr}, nullptr, false},
        {"xterm", {"xterm-256color", nullptr, nullptr, nullptr}, nullptr, true},
        {"the Linux console", {"linux", nullptr, nullptr, nullptr}, nullptr, true},
        // Behind tmux TERM names tmux: its client's terminal decides.
        {"tmux in Eterm", {"screen", nullptr, "/tmp/tmux-0/default,1,0", nullptr}, "Eterm", false},
        {"tmux in Eterm, tmux's TERM", {"tmux-256color", nullptr, "/tmp/tmux-0/default,1,0", nullptr}, "Eterm",
         false},
        {"tmux in xterm", {"screen", nullptr, "/tmp/tmux-0/default,1,0", nullptr}, "xterm-256color", true},
        {"tmux, no client told", {"screen", nullptr, "/tmp/tmux-0/default,1,0", nullptr}, "", true},
        {"tmux, not asked", {"screen", nullptr, "/tmp/tmux-0/default,1,0", nullptr}, nullptr, true},
        // screen tells nothing of the terminal outside: only TERM, which
        // the user may set to the terminal's own name.
        {"screen in Eterm", {"screen", nullptr, nullptr, "1.pts-0.host"}, nullptr, true},
        {"screen in Eterm, TERM set by hand", {"Eterm", nullptr, nullptr, "1.pts-0.host"}, nullptr, false},
        {"tmux inside screen", {"screen", nullptr, "/tmp/tmux-0/default,1,0", "1.pts-0.host"}, "screen", true},
        // A client name means nothing outside tmux.
        {"directly, a stray client name", {"xterm", nullptr, nullptr, nullptr}, "Eterm", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_half_block(drawing_terminal(c.names, route_of(c.names), c.client_term)), c.half_block);
    }
}

TEST(TmuxAnswer, ThePaneAsEachTmuxAnswers)
{
    struct {
        const char* name;
        const char* answer;
        bool placed;
        int left;
        int top;
        bool passthrough;
        const char* client_term;
    } cases[] = {
        // tmux 3.3a: allow-passthrough is a flag, answered 1 or 0.
        {"3.3a, on", "left=0 top=0 passthrough=1 client=xterm-256color\n", true, 0, 0, true, "xterm-256color"},
        {"3.3a, off", "left=81 top=12 passthrough=0 client=xterm-kitty\n", true, 81, 12, false, "xterm-kitty"},
        // tmux 3.4 and later: a choice, answered by its word.
        {"3.4, on", "left=0 top=0 passthrough=on client=foot\n", true, 0, 0, true, "foot"},
        {"3.4, all", "left=5 top=7 passthrough=all client=xterm-kitty\n", true, 5, 7, true, "xterm-kitty"},
        {"3.4, off", "left=5 top=7 passthrough=off client=Eterm\n", true, 5, 7, false, "Eterm"},
        // A word no tmux answers: the passthrough is not counted on.
        {"an unknown word", "left=1 top=2 passthrough=yes client=xterm\n", true, 1, 2, false, "xterm"},
        {"a word that only starts right", "left=1 top=2 passthrough=only client=xterm\n", true, 1, 2, false,
         "xterm"},
        // A tmux without the option answers it empty; the fields after it
        // are still read.
        {"no such option", "left=3 top=4 passthrough= client=xterm\n", true, 3, 4, false, "xterm"},
        // A session with no client attached names no terminal.
        {"no client", "left=0 top=0 passthrough=on client=\n", true, 0, 0, true, ""},
        {"in another order", "client=foot passthrough=on top=9 left=8", true, 8, 9, true, "foot"},
        {"a field we do not know", "left=1 top=1 other=x passthrough=on client=foot\n", true, 1, 1, true, "foot"},
        {"a client name too long to keep",
         "left=1 top=1 passthrough=on client=a123456789012345678901234567890123456789012345678901234567890123\n",
         true, 1, 1, true, ""},
        // Without the pane's place there is no picture to place.
        {"nothing", "", false, 0, 0, false, ""},
        {"no place", "passthrough=on client=foot\n", false, 0, 0, true, "foot"},
        {"no top", "left=3 passthrough=on client=foot\n", false, 3, 0, true, "foot"},
        {"a place that is no number", "left=x top=0 passthrough=on\n", false, 0, 0, true, ""},
        {"a negative place", "left=-1 top=0 passthrough=on\n", false, 0, 0, true, ""},
        {"a place too large", "left=100000 top=0 passthrough=on\n", false, 0, 0, true, ""},
        // Words by position, as an answer without names would come.
        {"no names", "0 0 1 xterm\n", false, 0, 0, false, ""},
        // Only the first line counts.
        {"a second line", "left=1 top=2 passthrough=off\npassthrough=on client=kitty\n", true, 1, 2, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tmux_pane pane = {};
        EXPECT_EQ(parse_tmux_pane(c.answer, &pane), c.placed);
        if (c.placed) {
            EXPECT_EQ(pane.left, c.left);
            EXPECT_EQ(pane.top, c.top);
        }
        EXPECT_EQ(pane.passthrough, c.passthrough);
        EXPECT_STREQ(pane.client_term, c.client_term);
    }
}

TEST(TmuxAnswer, TheFormatAsksForWhatIsRead)
{
    // tmux's answer to the format is the format with each #{...} replaced.
    std::string answer = tmux_pane_format;
    const struct {
        const char* variable;
        const char* value;
    } values[] = {{"#{pane_left}", "12"}, {"#{pane_top}", "3"}, {"#{allow-passthrough}", "all"},
                  {"#{client_termname}", "Eterm-color"}};
    for (const auto& v : values) {
        const size_t at = answer.find(v.variable);
        ASSERT_NE(at, std::string::npos) << v.variable;
        answer.replace(at, std::strlen(v.variable), v.value);
    }
    EXPECT_EQ(answer.find("#{"), std::string::npos) << answer;
    tmux_pane pane = {};
    ASSERT_TRUE(parse_tmux_pane((answer + "\n").c_str(), &pane));
    EXPECT_EQ(pane.left, 12);
    EXPECT_EQ(pane.top, 3);
    EXPECT_TRUE(pane.passthrough);
    EXPECT_STREQ(pane.client_term, "Eterm-color");
}

TEST(TmuxAnswer, WhatEachTmuxAnswerGivesThePicture)
{
    const terminal_names in_tmux = {"tmux-256color", "truecolor", "/tmp/tmux-0/default,1,0", nullptr};
    const std::string kitty_outside = std::string(tmux_attributes) + kitty_ok + "\x1b[?62;c";
    struct {
        const char* name;
        const char* answer;
        bool asked;  // the terminal outside is asked through the passthrough
        picture_format format;
        bool half_block;
    } cases[] = {
        {"3.3a in kitty, on", "left=0 top=0 passthrough=1 client=xterm-kitty\n", true, picture_kitty, true},
        {"3.5a in kitty, on", "left=0 top=0 passthrough=on client=xterm-kitty\n", true, picture_kitty, true},
        {"3.5a in kitty, all", "left=0 top=0 passthrough=all client=xterm-kitty\n", true, picture_kitty, true},
        {"3.5a in kitty, off", "left=0 top=0 passthrough=off client=xterm-kitty\n", false, picture_symbols, true},
        {"3.3a in kitty, off", "left=0 top=0 passthrough=0 client=xterm-kitty\n", false, picture_symbols, true},
        // Eterm answers nothing: not asked, coloured spaces at once.
        {"3.3a in Eterm, on", "left=0 top=0 passthrough=1 client=Eterm\n", false, picture_symbols, false},
        {"3.5a in Eterm, on", "left=0 top=0 passthrough=on client=Eterm\n", false, picture_symbols, false},
        {"3.5a in Eterm, off", "left=0 top=0 passthrough=off client=Eterm\n", false, picture_symbols, false},
        // screen outside tmux would take a kitty query for its status line.
        {"3.5a in screen, on", "left=0 top=0 passthrough=on client=screen\n", false, picture_symbols, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tmux_pane pane = {};
        ASSERT_TRUE(parse_tmux_pane(c.answer, &pane));
        const bool passthrough = tmux_passes_through(pane.passthrough, pane.client_term);
        const char* drawing = drawing_terminal(in_tmux, route_tmux, pane.client_term);
        const terminal_query query = query_for(route_tmux, passthrough, drawing);
        EXPECT_EQ(!query.bytes.empty(), c.asked);
        const terminal_answers answers = answers_from(query.bytes.empty() ? "" : kitty_outside);
        EXPECT_EQ(format_of(route_tmux, passthrough, answers), c.format);
        EXPECT_EQ(has_half_block(drawing), c.half_block);
    }
}

TEST(TerminalCapabilities, DumbOrUnsetTerminalsDrawNothing)
{
    EXPECT_FALSE(terminal_can_draw({nullptr, nullptr, nullptr, nullptr}));
    EXPECT_FALSE(terminal_can_draw({"", nullptr, nullptr, nullptr}));
    EXPECT_FALSE(terminal_can_draw({"dumb", "truecolor", nullptr, nullptr}));
    EXPECT_TRUE(terminal_can_draw({"linux", nullptr, nullptr, nullptr}));
}

TEST(TerminalCapabilities, TheQueryForEachRoute)
{
    const std::string kitty_query = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    const std::string sizes = "\x1b[16t\x1b[14t\x1b[18t\x1b[?2;1;0S";
    const terminal_query direct = query_for(route_direct, false, "xterm");
    // The device attributes come last: every terminal answers them after
    // whatever else it answers, so they end the wait.
    EXPECT_EQ(direct.bytes, kitty_query + sizes + "\x1b[c");
    EXPECT_EQ(direct.attributes, 1);
    EXPECT_EQ(direct.timeout_ms, TIRVEL_ANSWER_WAIT_MS);

    // Behind tmux the same, through the passthrough, ended by the outer
    // terminal's device attributes after tmux's own, capped alike.
    const terminal_query tmux = query_for(route_tmux, true, "xterm-kitty");
    std::string wrapped;
    append_passthrough(kitty_query + sizes + "\x1b[c", &wrapped);
    EXPECT_EQ(tmux.bytes, wrapped + "\x1b[c");
    EXPECT_EQ(tmux.attributes, 2);
    EXPECT_EQ(tmux.timeout_ms, TIRVEL_ANSWER_WAIT_MS);

    // With the passthrough off nothing could come back: no query, no wait.
    EXPECT_EQ(query_for(route_tmux, false, "xterm-kitty").bytes, "");
    // screen would take the kitty query for its status line.
    EXPECT_EQ(query_for(route_screen, false, "screen").bytes, "");
    // Eterm would answer no device attributes to end the wait: not asked,
    // directly or behind tmux.
    EXPECT_EQ(query_for(route_direct, false, "Eterm").bytes, "");
    EXPECT_EQ(query_for(route_tmux, true, "Eterm").bytes, "");
    EXPECT_NE(query_for(route_direct, false, nullptr).bytes, "");
}

TEST(TerminalCapabilities, TheSizesAskedAgainAfterAResize)
{
    const std::string sizes = "\x1b[16t\x1b[14t\x1b[18t\x1b[?2;1;0S";
    const terminal_query direct = size_query_for(route_direct, false);
    EXPECT_EQ(direct.bytes, sizes + "\x1b[c");
    EXPECT_EQ(direct.attributes, 1);
    const terminal_query tmux = size_query_for(route_tmux, true);
    std::string wrapped;
    append_passthrough(sizes + "\x1b[c", &wrapped);
    EXPECT_EQ(tmux.bytes, wrapped + "\x1b[c");
    EXPECT_EQ(tmux.attributes, 2);
    EXPECT_EQ(size_query_for(route_tmux, false).bytes, "");
    EXPECT_EQ(size_query_for(route_screen, false).bytes, "");

    // What xterm answers before and after its window grew: the new sizes
    // win, what it can show stays, and a size not told again stays as told.
    terminal_answers answers = answers_from("\x1b[6;13;6t\x1b[4;312;480t\x1b[?2;0;480;312S\x1b[?63;4c");
    take_sizes(answers_from("\x1b[4;910;1400t\x1b[8;70;233t\x1b[?2;0;1400;910S\x1b[?63;4c"), &answers);
    EXPECT_TRUE(answers.sixel);
    EXPECT_EQ(answers.attributes, 1);
    EXPECT_EQ(answers.cell_width, 6);
    EXPECT_EQ(answers.cell_height, 13);
    EXPECT_EQ(answers.text_width, 1400);
    EXPECT_EQ(answers.text_height, 910);
    EXPECT_EQ(answers.window_columns, 233);
    EXPECT_EQ(answers.window_rows, 70);
    EXPECT_EQ(answers.graphic_width, 1400);
    EXPECT_EQ(answers.graphic_height, 910);
    take_sizes(answers_from("\x1b[6;20;10t"), &answers);
    EXPECT_EQ(answers.cell_width, 10);
    EXPECT_EQ(answers.cell_height, 20);
    EXPECT_EQ(answers.graphic_width, 1400);
    EXPECT_TRUE(answers.sixel);
}

TEST(TerminalCapabilities, AQuestionTmuxMayHaveThrownAwayIsPutOnceMore)
{
    // Only tmux's own device attributes came: what went through its
    // passthrough may never have left it. Nothing at all from tmux, or every
    // answer there, or no tmux in between: asked once.
    const terminal_query tmux = size_query_for(route_tmux, true);
    const terminal_query direct = size_query_for(route_direct, false);
    struct {
        terminal_route route;
        terminal_query query;
        const char* came;
        bool again;
    } cases[] = {
        {route_tmux, tmux, "\x1b[?1;2c", true},
        // The outer sizes came, its device attributes kept by tmux.
        {route_tmux, tmux, "\x1b[?1;2c\x1b[6;20;10t", false},
        {route_tmux, tmux, "\x1b[?1;2c\x1b[4;312;480t", false},
        {route_tmux, tmux, "\x1b[?1;2c\x1b[8;24;80t", false},
        {route_tmux, tmux, "\x1b[?1;2c\x1b[?2;0;480;312S", false},
        {route_tmux, query_for(route_tmux, true, "xterm-kitty"), "\x1b[?1;2c\x1b_Gi=31;OK\x1b\\", false},
        {route_tmux, tmux, "\x1b[?1;2c\x1b[6;20;10t\x1b[?62;c", false},
        {route_tmux, tmux, "", false},
        {route_direct, direct, "", false},
        {route_direct, direct, "\x1b[?62;c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.came);
        EXPECT_EQ(ask_once_more(c.route, c.query, answers_from(c.came)), c.again);
    }
}

TEST(TerminalCapabilities, TmuxPassesThroughToTerminalsThatTakeIt)
{
    struct {
        bool allowed;
        const char* client_term;
        bool passes;
    } cases[] = {
        {true, "xterm-kitty", true},  {true, "xterm-256color", true}, {true, "foot", true},
        {true, "", true},             {true, nullptr, true},          {false, "xterm-kitty", false},
        {true, "screen", false},      {true, "screen.xterm-256color", false}, {true, "screen-256color", false},
        {false, "screen", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tmux_passes_through(c.allowed, c.client_term), c.passes)
            << c.allowed << " " << (c.client_term ? c.client_term : "(null)");
    }
}

TEST(TerminalCapabilities, PicturesBehindTmuxAreDrawnAgainAtAFocusIn)
{
    EXPECT_TRUE(redraw_on_focus(route_tmux, picture_kitty));
    EXPECT_TRUE(redraw_on_focus(route_tmux, picture_sixel));
    // Half blocks are tmux's own cells, which it redraws itself.
    EXPECT_FALSE(redraw_on_focus(route_tmux, picture_symbols));
    EXPECT_FALSE(redraw_on_focus(route_direct, picture_kitty));
    EXPECT_FALSE(redraw_on_focus(route_screen, picture_symbols));
}

TEST(TerminalCapabilities, TrueBlackWhereTheTerminalHasIt)
{
    EXPECT_STREQ(black_background(colours_truecolour), "\x1b[0;48;2;0;0;0m");
    EXPECT_STREQ(black_background(colours_256), "\x1b[0;48;5;16m");
    EXPECT_STREQ(black_background(colours_16), "\x1b[0;40m");
}

TEST(TerminalCapabilities, CellSizesOutOfRangeAreIgnored)
{
    for (const char* reply : {"\x1b[6;999999;999999t", "\x1b[6;0;10t", "\x1b[6;20;0t", "\x1b[6;1001;8t"}) {
        SCOPED_TRACE(reply);
        const terminal_answers answers = answers_from(reply);
        EXPECT_EQ(answers.cell_width, 0);
        EXPECT_EQ(answers.cell_height, 0);
    }
    const terminal_answers told = answers_from("\x1b[6;14;7t");
    EXPECT_EQ(told.cell_width, 7);
    EXPECT_EQ(told.cell_height, 14);
    // A text area or a window of no pixels or cells: ignored too.
    const terminal_answers junk = answers_from("\x1b[4;0;5t\x1b[8;0;80t");
    EXPECT_EQ(junk.text_width, 0);
    EXPECT_EQ(junk.window_rows, 0);
}

TEST(TerminalCapabilities, TheLargestSixelPictureAsTheTerminalSays)
{
    struct {
        const char* reply;
        int width;
        int height;
    } cases[] = {
        {"\x1b[?2;0;1000;1000S", 1000, 1000},  // xterm's default
        {"\x1b[?2;0;2400;1800S", 2400, 1800},
        {"\x1b[?2;0;4096;4096S", 4096, 4096},
        {"\x1b[?2;3;0;0S", 0, 0},      // failure
        {"\x1b[?2;0;0;600S", 0, 0},    // no width
        {"\x1b[?1;0;256S", 0, 0},      // the colour registers, not the geometry
        {"\x1b[?2;0;640;0S", 0, 0},     // no height
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const terminal_answers answers = answers_from(c.reply);
        EXPECT_EQ(answers.graphic_width, c.width);
        EXPECT_EQ(answers.graphic_height, c.height);
    }
    // Passed on to the geometry the picture is placed by.
    cell_geometry g = {};
    ASSERT_TRUE(geometry_of({160, 61, 0, 0}, route_direct, answers_from("\x1b[6;20;10t\x1b[?2;0;2400;1800S"), &g));
    EXPECT_EQ(g.graphic_width, 2400);
    EXPECT_EQ(g.graphic_height, 1800);
}

TEST(TerminalCapabilities, AHugeTextAreaMakesNoHugeCells)
{
    // 32767 px and more over 80 x 24 cells: cells of 409 x 1365 px, more than
    // any terminal's; the pixels of TIOCGWINSZ, else 8 x 16, instead.
    const terminal_answers answers = answers_from("\x1b[4;32767;32767t\x1b[?62;4c");
    cell_geometry g = {};
    ASSERT_TRUE(geometry_of({80, 24, 0, 0}, route_direct, answers, &g));
    EXPECT_EQ(g.cell_width, 8);
    EXPECT_EQ(g.cell_height, 16);
    ASSERT_TRUE(geometry_of({80, 24, 800, 480}, route_direct, answers, &g));
    EXPECT_EQ(g.cell_width, 10);
    EXPECT_EQ(g.cell_height, 20);
    ASSERT_TRUE(geometry_of({80, 24, 65535, 65535}, route_direct, answers, &g));
    EXPECT_EQ(g.cell_width, 8);
    EXPECT_EQ(g.cell_height, 16);
    picture_place p = {};
    EXPECT_TRUE(place_picture(picture_sixel, g, &p));
}

struct place_case {
    const char* name;
    picture_format format;
    cell_geometry geometry;
    picture_place expected;
};

TEST(PicturePlace, CellsAndPixelsOfEachFormat)
{
    const place_case table[] = {
        // 35 rows of 16 px leave 560 px: 746 x 560 is 93 cells of 8 px wide,
        // 93 * 8 * 3 / 4 / 16 = 34.9, the nearest 35 rows, centred 3 columns in.
        {"half blocks in 100 x 36", picture_symbols, {100, 36, 8, 16}, {3, 93, 35, 93, 70, 93, 70, 36}},
        // 80 x 24 of 9 x 18: 61 columns, 22.9 rows: 23, the message row below
        // them (4:3 within 1 %, where 22 rows made it 1.39).
        {"half blocks at 80 x 24", picture_symbols, {80, 24, 9, 18}, {9, 61, 23, 61, 46, 61, 46, 24}},
        // ... and of 8 x 14: 53 columns, 22.7 rows: 23.
        {"half blocks at 80 x 24 of 8 x 14", picture_symbols, {80, 24, 8, 14}, {13, 53, 23, 53, 46, 53, 46, 24}},
        // Never more than a cell per screen column, a half cell per row.
        {"half blocks in a huge pane", picture_symbols, {3000, 1000, 8, 16}, {1180, 640, 175, 640, 350, 640, 350, 176}},
        // 1600 x 980 px fits 1306 x 980; graphics stop at 1000 x 750.
        // A sixel frame covers whole cells: black fills the last row's cells.
        {"sixel, 160 x 50 cells of 10 x 20", picture_sixel, {160, 50, 10, 20}, {30, 100, 38, 1000, 750, 1000, 760, 39}},
        // ... and stays within 1000 pixels: 142 cells of 7.
        {"sixel in mlterm, 150 x 55 of 7 x 14", picture_sixel, {150, 55, 7, 14}, {4, 142, 54, 994, 745, 994, 756, 55}},
        {"sixel, partial cells both ways", picture_sixel, {80, 24, 6, 13}, {6, 67, 23, 398, 298, 402, 299, 24}},
        // A terminal that said it draws 2400 x 1800: as large as the area.
        {"sixel of a large limit, 160 x 61 of 10 x 20", picture_sixel, {160, 61, 10, 20, 2400, 1800},
         {0, 160, 60, 1600, 1200, 1600, 1200, 61}},
        // ... and of a limit below 1000 (a small one set by the user).
        {"sixel of a 600 x 400 limit", picture_sixel, {160, 50, 10, 20, 600, 400},
         {53, 54, 20, 533, 399, 540, 400, 21}},
        {"graphics, 100 x 40 of 10 x 16", picture_kitty, {100, 40, 10, 16}, {8, 84, 39, 832, 624, 832, 624, 40}},
        // kitty shows pictures as large as its text area: 1600 x 1200 there.
        {"kitty, 160 x 61 of 10 x 20", picture_kitty, {160, 61, 10, 20}, {0, 160, 60, 1600, 1200, 1600, 1200, 61}},
        // The text row never falls below the terminal.
        {"graphics filling the height", picture_kitty, {80, 24, 10, 20}, {9, 62, 23, 613, 459, 613, 459, 24}},
    };
    for (const place_case& t : table) {
        SCOPED_TRACE(t.name);
        picture_place p = {};
        ASSERT_TRUE(place_picture(t.format, t.geometry, &p));
        EXPECT_EQ(p.column, t.expected.column);
        EXPECT_EQ(p.cell_columns, t.expected.cell_columns);
        EXPECT_EQ(p.cell_rows, t.expected.cell_rows);
        EXPECT_EQ(p.width, t.expected.width);
        EXPECT_EQ(p.height, t.expected.height);
        EXPECT_EQ(p.frame_width, t.expected.frame_width);
        EXPECT_EQ(p.frame_height, t.expected.frame_height);
        EXPECT_EQ(p.text_row, t.expected.text_row);
    }
}

TEST(PicturePlace, NoRoomNoPictureAndNoOverflow)
{
    picture_place p = {};
    cell_geometry g = {};
    EXPECT_FALSE(geometry_of({1, 24, 0, 0}, route_direct, {}, &g));
    EXPECT_FALSE(geometry_of({80, 1, 0, 0}, route_direct, {}, &g));
    EXPECT_FALSE(place_picture(picture_sixel, {2, 2, 1, 1}, &p));
    // One column of 8 x 16 is 0.4 of a row: no row.
    EXPECT_FALSE(place_picture(picture_symbols, {1, 2, 8, 16}, &p));
    // The largest sizes a terminal can report: the products stay in range
    // (the sanitized build checks), and the picture keeps its caps.
    ASSERT_TRUE(geometry_of({65535, 65535, 65535, 65535}, route_direct, {}, &g));
    ASSERT_TRUE(place_picture(picture_kitty, {65535, 65535, 1000, 1000}, &p));
    EXPECT_EQ(p.width, 8192);
    ASSERT_TRUE(place_picture(picture_sixel, {65535, 65535, 1000, 1000}, &p));
    EXPECT_EQ(p.width, 1000);
    ASSERT_TRUE(place_picture(picture_symbols, {65535, 65535, 1000, 1000}, &p));
    EXPECT_EQ(p.cell_columns, 640);
}

}  // namespace
