// Key translation: terminal byte strings and SDL key presses to BIOS codes.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/window/sdl_keys.h"
#include "display/tty/decode.h"
#include "display/web/web_keys.h"

namespace {

std::vector<int> decode_all(const std::string& bytes, size_t* consumed_first = nullptr)
{
    std::vector<int> codes;
    size_t pos = 0;
    while (pos < bytes.size()) {
        key_codes key = {};
        const size_t taken = decode_terminal_key(reinterpret_cast<const uint8_t*>(bytes.data()) + pos,
                                                 bytes.size() - pos, true, &key);
        if (taken == 0) {
            ADD_FAILURE() << "no progress";
            break;
        }
        if (pos == 0 && consumed_first != nullptr) {
            *consumed_first = taken;
        }
        pos += taken;
        for (int i = 0; i < key.count; ++i) {
            codes.push_back(key.code[i]);
        }
    }
    return codes;
}

TEST(TerminalKeys, SequencesOfXtermTmuxAndTheConsole)
{
    const struct {
        const char* bytes;
        std::vector<int> codes;
    } table[] = {
        {"a", {'a'}},            {"Z", {'Z'}},            {"\r", {13}},            {"\n", {13}},
        {"\x7f", {8}},           {"\b", {8}},             {"\t", {9}},             {"\x1b", {27}},
        {"\x03", {3}},           {"\x1b[A", {0, 72}},     {"\x1b[B", {0, 80}},     {"\x1b[C", {0, 77}},
        {"\x1b[D", {0, 75}},     {"\x1bOA", {0, 72}},     {"\x1bOD", {0, 75}},     {"\x1b[H", {0, 71}},
        {"\x1b[F", {0, 79}},     {"\x1bOH", {0, 71}},     {"\x1bOF", {0, 79}},     {"\x1b[1~", {0, 71}},
        {"\x1b[2~", {0, 82}},    {"\x1b[3~", {0, 83}},    {"\x1b[4~", {0, 79}},    {"\x1b[5~", {0, 73}},
        {"\x1b[6~", {0, 81}},    {"\x1b[7~", {0, 71}},    {"\x1b[8~", {0, 79}},    {"\x1bOP", {0, 59}},
        {"\x1bOQ", {0, 60}},     {"\x1bOR", {0, 61}},     {"\x1bOS", {0, 62}},     {"\x1b[11~", {0, 59}},
        {"\x1b[15~", {0, 63}},   {"\x1b[17~", {0, 64}},   {"\x1b[21~", {0, 68}},   {"\x1b[23~", {0, 133}},
        {"\x1b[24~", {0, 134}},  {"\x1b[[A", {0, 59}},    {"\x1b[[E", {0, 63}},    {"\x1b[1;5D", {0, 75}},
        {"\x1b[1;2A", {0, 72}},  {"\x1b[5;5~", {0, 73}},  {"\x1b[Z", {0, 15}},     {"\x1bOM", {13}},
        {"\x1bOp", {'0'}},       {"\xc3\xa9", {0xe9}},    {"\xe2\x82\xac", {'?'}},
        // The kitty keyboard protocol: Escape, a letter with Ctrl, Backspace.
        {"\x1b[27u", {27}},      {"\x1b[97;5u", {'a'}},   {"\x1b[127u", {8}},      {"\x1b[57399u", {' '}},
        // Unknown sequences: one key each, never Escape.
        {"\x1b[99~", {'~'}},     {"\x1b[200x", {'x'}},    {"\x1bO~", {'~'}},       {"\x1b[12;2x", {'x'}},
    };
    for (const auto& row : table) {
        size_t taken = 0;
        EXPECT_EQ(decode_all(row.bytes, &taken), row.codes) << testing::PrintToString(std::string(row.bytes));
        EXPECT_EQ(taken, std::string(row.bytes).size()) << testing::PrintToString(std::string(row.bytes));
    }
}

TEST(TerminalKeys, AnswersToQueriesAreNoKeys)
{
    // Late answers to the picture queries must not page on.
    EXPECT_EQ(decode_all("\x1b[?62;4;22c"), std::vector<int>{});
    EXPECT_EQ(decode_all("\x1b_Gi=31;OK\x1b\\"), std::vector<int>{});
    EXPECT_EQ(decode_all("a\x1b_Gi=31;ENOENT:no such thing\x1b\\\x1b[?1;2cb"), (std::vector<int>{'a', 'b'}));
    key_codes key = {};
    const std::string partial = "\x1b_Gi=31;O";
    EXPECT_EQ(decode_terminal_key(reinterpret_cast<const uint8_t*>(partial.data()), partial.size(), false, &key), 0u);
}

TEST(TerminalKeys, RepliesAreDescribed)
{
    const struct {
        const char* bytes;
        reply_kind kind;
        bool sixel;
        bool kitty_ok;
        int height;
        int width;
    } table[] = {
        {"\x1b[?62;4;22c", reply_device_attributes, true, false, 0, 0},
        {"\x1b[?63;1;2;3;4;6;7;15;18;22;29c", reply_device_attributes, true, false, 0, 0},  // mlterm
        {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", reply_device_attributes, false, false, 0, 0},  // xterm
        {"\x1b[?62;c", reply_device_attributes, false, false, 0, 0},
        {"\x1b[?1;2c", reply_device_attributes, false, false, 0, 0},
        {"\x1b[?64;44c", reply_device_attributes, false, false, 0, 0},
        {"\x1b_Gi=31;OK\x1b\\", reply_kitty_graphics, false, true, 0, 0},
        {"\x1b_Gi=31;ENOENT:no such thing\x1b\\", reply_kitty_graphics, false, false, 0, 0},
        {"\x1b_Gi=7;OK\x1b\\", reply_kitty_graphics, false, false, 0, 0},
        {"\x1b[6;16;8t", reply_cell_size, false, false, 16, 8},
        {"\x1b[4;750;1000t", reply_text_area_size, false, false, 750, 1000},
        {"\x1b[8;24;80t", reply_window_chars, false, false, 24, 80},
        // Focus reports turn no page; ESC [ 1 I would be a key of its own.
        {"\x1b[I", reply_focus_in, false, false, 0, 0},
        {"\x1b[O", reply_focus_out, false, false, 0, 0},
    };
    for (const auto& row : table) {
        const std::string bytes = row.bytes;
        key_codes key = {};
        terminal_reply reply = {};
        EXPECT_EQ(decode_terminal_key(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false, &key,
                                      &reply),
                  bytes.size())
            << testing::PrintToString(bytes);
        EXPECT_EQ(key.count, 0) << testing::PrintToString(bytes);
        EXPECT_EQ(reply.kind, row.kind) << testing::PrintToString(bytes);
        EXPECT_EQ(reply.sixel, row.sixel) << testing::PrintToString(bytes);
        EXPECT_EQ(reply.kitty_ok, row.kitty_ok) << testing::PrintToString(bytes);
        EXPECT_EQ(reply.height, row.height) << testing::PrintToString(bytes);
        EXPECT_EQ(reply.width, row.width) << testing::PrintToString(bytes);
    }
    // Keys are no replies.
    key_codes key = {};
    terminal_reply reply = {};
    const std::string right = "\x1b[C";
    decode_terminal_key(reinterpret_cast<const uint8_t*>(right.data()), right.size(), false, &key, &reply);
    EXPECT_EQ(reply.kind, reply_none);
    EXPECT_EQ(key.count, 2);
}

TEST(TerminalKeys, StringsAndRepliesToOthersAreNoKeys)
{
    const char* table[] = {
        "\x1b]11;rgb:0000/0000/0000\x1b\\",   // a background colour, ended by ST
        "\x1b]10;rgb:aaaa/aaaa/aaaa\x07",       // ... and by BEL
        "\x1bP1$r0m\x1b\\",                    // a DCS status string
        "\x1bP>|XTerm(379)\x1b\\",             // xterm's version
        "\x1b_Xsomething\x1b\\",               // an APC that is no kitty graphics
        "\x1b^private\x1b\\",                  // PM
        "\x1bXstart\x1b\\",                    // SOS
        "\x1b[>41;379;0c",                     // secondary device attributes
        "\x1b[?2004;1$y",                      // a mode report
    };
    for (const char* bytes : table) {
        EXPECT_EQ(decode_all(bytes), std::vector<int>{}) << testing::PrintToString(std::string(bytes));
    }
    EXPECT_EQ(decode_all("a\x1b]11;rgb:0/0/0\x07" "b"), (std::vector<int>{'a', 'b'}));
}

// The bytes as a terminal's input gives them to the key reader, read_size
// at a time into a buffer of twice the longest answer: the keys, with the
// rest of a reply that was cut skipped. An incomplete sequence at the end
// is decided as at the escape time.
std::vector<int> keys_of_stream(const std::string& stream, size_t read_size)
{
    std::vector<int> codes;
    std::string held;
    size_t next = 0;
    reply_rest skipping = {};
    while (next < stream.size() || !held.empty()) {
        const size_t room = 2 * longest_answer - held.size();
        const size_t count = std::min({read_size, room, stream.size() - next});
        held += stream.substr(next, count);
        next += count;
        const bool no_more = next == stream.size();
        size_t pos = 0;
        for (;;) {
            if (skipping.cut != reply_none) {
                pos += skip_reply_rest(&skipping, reinterpret_cast<const uint8_t*>(held.data()) + pos,
                                       held.size() - pos);
            }
            if (pos >= held.size() || skipping.cut != reply_none) {
                break;
            }
            key_codes key = {};
            terminal_reply reply = {};
            const size_t taken = decode_terminal_key(reinterpret_cast<const uint8_t*>(held.data()) + pos,
                                                     held.size() - pos, no_more, &key, &reply);
            if (taken == 0) {
                break;
            }
            pos += taken;
            codes.insert(codes.end(), key.code, key.code + key.count);
            if (reply.kind == reply_cut_csi || reply.kind == reply_cut_string) {
                skipping = reply_rest{reply.kind, false, 0};
            }
        }
        held.erase(0, pos);
        if (no_more && skipping.cut != reply_none) {
            break;
        }
    }
    return codes;
}

TEST(TerminalKeys, RepliesTooLongToHoldAreSkippedToTheirEnd)
{
    const std::string a512(512, 'a');
    const struct {
        const char* name;
        std::string bytes;
    } table[] = {
        {"device attributes with 800 parameters", "\x1b[?62" + std::string(800, ';') + "4c"},
        {"OSC 52 ended by ST", "\x1b]52;c;" + std::string(900, 'A') + "\x1b\\"},
        {"DCS ended by BEL", "\x1bP" + std::string(600, 'x') + "\x07"},
        // A backslash just after the cut is no ST: the string goes on to its BEL.
        {"OSC 52 with a backslash after the cut", "\x1b]52;c;" + a512 + "\\bcd\x07"},
        {"OSC 52 with a backslash just at the cut", "\x1b]52;c;" + std::string(505, 'a') + "\\bcd\x07"},
        {"a backslash at every place near the cut", "\x1b]52;c;" + std::string(503, 'a') + "\\\\\\\\\\\\\\\\\\\\\\\\x\x07"},
        {"ST straddling the cut", "\x1b]52;c;" + std::string(504, 'a') + "\x1b\\"},
        {"ST straddling the next read", "\x1b]52;c;" + std::string(1017, 'a') + "\x1b\\"},
        {"kitty's graphics answer of 600 bytes", "\x1b_G" + std::string(600, 'E') + "\x1b\\"},
        {"an 8-bit OSC ended by the 8-bit ST", "\x9d" "52;c;" + std::string(700, 'b') + "\x9c"},
        // 0x9c inside a UTF-8 character (Hebrew lamed, d7 9c) ends nothing.
        {"a title of Hebrew letters", "\x1b]l" + [] {
             std::string t;
             for (int i = 0; i < 400; ++i) {
                 t += "\xd7\x9c";
             }
             return t;
         }() + "\x07"},
    };
    for (const auto& row : table) {
        for (const size_t read_size : {size_t{1}, size_t{7}, size_t{100}, size_t{512}, size_t{4096}}) {
            EXPECT_EQ(keys_of_stream(row.bytes + "z", read_size), std::vector<int>{'z'})
                << row.name << ", reads of " << read_size;
        }
    }
    // A rest that is still coming: all of it is skipped, the end not seen.
    reply_rest rest = {reply_cut_csi, false, 0};
    const std::string more(100, '7');
    EXPECT_EQ(skip_reply_rest(&rest, reinterpret_cast<const uint8_t*>(more.data()), more.size()), more.size());
    EXPECT_EQ(rest.cut, reply_cut_csi);
    // An ESC that breaks a string off is the start of what comes next.
    rest = reply_rest{reply_cut_string, false, 0};
    const std::string broken = "abc\x1b[A";
    EXPECT_EQ(skip_reply_rest(&rest, reinterpret_cast<const uint8_t*>(broken.data()), broken.size()), 3u);
    EXPECT_EQ(rest.cut, reply_none);
}

std::vector<int> bytes_as_keys(const std::string& bytes)
{
    return std::vector<int>(reinterpret_cast<const uint8_t*>(bytes.data()),
                            reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size());
}

// The answers to the viewer's query, split at every point: each start waits
// for its rest (while the answer is awaited, however late); with nothing
// awaited, each start at the escape time is its bytes as keys, Escape first.
TEST(TerminalKeys, AnAnswerSplitAnywhereWaitsWhileAwaited)
{
    const struct {
        const char* bytes;
        reply_kind kind;
    } table[] = {
        {"\x1b[?62;4c", reply_device_attributes},
        {"\x1b[?1;2c", reply_device_attributes},  // tmux
        {"\x1b[?6c", reply_device_attributes},    // the Linux console
        {"\x9b?62;4c", reply_device_attributes},
        {"\x1b[4;384;640t", reply_text_area_size},
        {"\x1b[6;16;8t", reply_cell_size},
        {"\x1b[8;24;80t", reply_window_chars},
        {"\x9b" "6;16;8t", reply_cell_size},
        {"\x1b[?2;0;1000;700S", reply_graphics_size},
        {"\x1b_Gi=31;OK\x1b\\", reply_kitty_graphics},
        {"\x1b_Gi=31;ENOENT:no\x1b\\", reply_kitty_graphics},
        {"\x9fGi=31;OK\x9c", reply_kitty_graphics},
    };
    for (const auto& row : table) {
        const std::string whole = row.bytes;
        const auto* bytes = reinterpret_cast<const uint8_t*>(whole.data());
        key_codes key = {};
        terminal_reply reply = {};
        EXPECT_EQ(decode_terminal_key(bytes, whole.size(), false, &key, &reply), whole.size())
            << testing::PrintToString(whole);
        EXPECT_EQ(reply.kind, row.kind) << testing::PrintToString(whole);
        EXPECT_EQ(key.count, 0) << testing::PrintToString(whole);
        for (size_t split = 1; split < whole.size(); ++split) {
            const std::string start = whole.substr(0, split);
            const std::string where = testing::PrintToString(start);
            EXPECT_EQ(decode_terminal_key(bytes, split, false, &key), 0u) << where;
            EXPECT_TRUE(may_become_answer(bytes, split)) << where;
            EXPECT_EQ(decode_all(start), bytes_as_keys(start)) << where;
        }
    }
}

// Strings and replies the viewer never asks for, split anywhere: no start of
// theirs (past a lone ESC, which may become an answer) waits beyond the
// escape time, and at the escape time each start is its bytes as keys.
TEST(TerminalKeys, WhatWasNotAskedForHasTheEscapeTime)
{
    const char* table[] = {
        "\x1bPa",                              // Escape, then Shift+P and a
        "\x1bP1$r0m\x1b\\",                    // a DCS status string
        "\x1b]11;rgb:0000/0000/0000\x1b\\",    // a colour
        "\x1b]10;rgb:aaaa/aaaa/aaaa\x07",
        "\x1b_Xsomething\x1b\\",               // an APC that is no kitty graphics
        "\x1b^private\x1b\\",                  // PM
        "\x1bXstart\x1b\\",                    // SOS
        "\x1b[>41;379;0c",                     // secondary device attributes
        "\x9d" "11;rgb:0/0/0\x07",
        "\x90" "1$r0m\x9c",
    };
    for (const char* row : table) {
        const std::string whole = row;
        const auto* bytes = reinterpret_cast<const uint8_t*>(whole.data());
        // ESC [ and ESC _ alone may still become an answer.
        const bool csi_or_apc = whole.compare(0, 2, "\x1b[") == 0 || whole.compare(0, 2, "\x1b_") == 0;
        for (size_t split = csi_or_apc ? 3 : 2; split < whole.size(); ++split) {
            const std::string start = whole.substr(0, split);
            const std::string where = testing::PrintToString(start);
            key_codes key = {};
            EXPECT_EQ(decode_terminal_key(bytes, split, false, &key), 0u) << where;
            EXPECT_FALSE(may_become_answer(bytes, split)) << where;
            EXPECT_EQ(decode_all(start), bytes_as_keys(start)) << where;
        }
    }
    // Escape, Shift+P, a and ten x: thirteen keys, the first Escape.
    EXPECT_EQ(decode_all("\x1bPa" + std::string(10, 'x')), bytes_as_keys("\x1bPa" + std::string(10, 'x')));
    // A string broken off by a key's ESC: Escape, the bytes, then the key.
    EXPECT_EQ(keys_of_stream("\x1b]11;rgb\x1b[Ax", 100),
              (std::vector<int>{27, ']', '1', '1', ';', 'r', 'g', 'b', 0, 72, 'x'}));
}

TEST(TerminalKeys, EightBitFormsAreTheSevenBitOnes)
{
    const struct {
        const char* bytes;
        std::vector<int> codes;
    } table[] = {
        {"\x9b?62;4c" "a", {'a'}},
        {"\x9d" "0;title\x07" "a", {'a'}},
        {"\x9d" "11;rgb:0/0/0\x9c" "a", {'a'}},
        {"\x1b]11;rgb:0/0/0\x9c" "a", {'a'}},
        {"\x1bP1$r0m\x9c" "a", {'a'}},
        {"\x90" "1$r0m\x1b\\" "a", {'a'}},
        {"\x9e" "pm\x9c" "a", {'a'}},
        {"\x98" "sos\x9c" "a", {'a'}},
        {"\x9b" "A", {0, 72}},
        {"\x9b" "15~", {0, 63}},
        {"\x8f" "P", {0, 59}},
        // 0x9c in a UTF-8 character of a title is no ST.
        {"\x1b]2;\xd7\x9c\x07" "a", {'a'}},
        // Outside any string a C1 byte is a key of its own, as before.
        {"\x9c", {0x9c}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(keys_of_stream(row.bytes, 100), row.codes) << testing::PrintToString(std::string(row.bytes));
    }
}

TEST(TerminalKeys, ModesTheViewerNeverTurnsOnAreNoKeys)
{
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int> codes;
    } table[] = {
        {"pasted text", "\x1b[200~hello\x1b[201~", {'h', 'e', 'l', 'l', 'o'}},
        {"kitty: a press and its release", "\x1b[97;1:1u\x1b[97;1:3u", {'a'}},
        {"kitty: a repeat", "\x1b[97;1:2u", {'a'}},
        {"kitty: Up released", "\x1b[1;1:3A", {}},
        {"kitty: Delete released", "\x1b[3;1:3~", {}},
        {"kitty: left Shift alone", "\x1b[57441u", {}},
        {"kitty: left Shift, pressed and released", "\x1b[57441;2u\x1b[57441;1:3u", {}},
        {"kitty: right Control, ISO Level 5 Shift", "\x1b[57448;5u\x1b[57454u", {}},
        {"kitty: Caps Lock, Num Lock", "\x1b[57358u\x1b[57360u", {}},
        {"kitty: with alternates, shifted", "\x1b[97:65;2u", {'a'}},
        {"SGR mouse: press and release", "\x1b[<0;10;5M\x1b[<0;10;5m", {}},
        {"SGR mouse, 8-bit", "\x9b<35;100;40M", {}},
        {"X10 mouse", "\x1b[M !!", {}},
        {"X10 mouse far right", "\x1b[M#\xff\xff", {}},
        {"urxvt mouse", "\x1b[32;10;5M", {}},
    };
    for (const auto& row : table) {
        for (const size_t read_size : {size_t{1}, size_t{100}}) {
            EXPECT_EQ(keys_of_stream(row.bytes, read_size), row.codes) << row.name << ", reads of " << read_size;
        }
    }
}

TEST(TerminalKeys, OnlyAnswersWaitForTheirRestHoweverLate)
{
    const struct {
        const char* bytes;
        bool answer;
    } table[] = {
        {"\x1b[?62;", true},   {"\x1b[?", true},       {"\x1b[6;16;", true},    {"\x1b[4;750;", true},
        {"\x1b[6;5", true},    {"\x1b_Gi=31", true},   {"\x1b", true},          {"\x1b[", true},
        {"\x1b_", true},       {"\x9b", true},         {"\x9b?6", true},        {"\x9f", true},
        {"\x1b[4", true},      {"\x1b[8;24", true},
        {"\x1b[>41;", false},  {"\x1b]11;rgb:", false}, {"\x1bP1$", false},     {"\x1b[1;5", false},
        {"\x1bO", false},      {"\x1b]", false},       {"a", false},            {"\x1b[15", false},
        {"\x1b_X", false},     {"\x9d", false},        {"\x1b[[", false},       {"\x1b[4;1;2;", false},
        {"\x1b[<0;", false},   {"\x1b[?1$", false},    {"\xc3", false},         {"\x1b[200", false},
    };
    for (const auto& row : table) {
        const std::string bytes = row.bytes;
        EXPECT_EQ(may_become_answer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), row.answer)
            << testing::PrintToString(bytes);
    }
    // An answer the input ended in is keys, as at the escape time.
    EXPECT_EQ(decode_all("\x1b[?62;"), bytes_as_keys("\x1b[?62;"));
}

TEST(TerminalKeys, KeysInOneBurstComeApart)
{
    EXPECT_EQ(decode_all("a\x1b[Ab\x1bOP\r"), (std::vector<int>{'a', 0, 72, 'b', 0, 59, 13}));
    EXPECT_EQ(decode_all("\x1b\x1b[B"), (std::vector<int>{27, 0, 80}));
    // Escape and a key typed together (while a slow page was being sent):
    // Escape, then the key, not one Alt+key.
    EXPECT_EQ(decode_all("\x1b" "a"), (std::vector<int>{27, 'a'}));
    EXPECT_EQ(decode_all("\x1b a\x1b" "1"), (std::vector<int>{27, ' ', 'a', 27, '1'}));
    // A control byte inside a sequence ends it: the junk is one key, the byte another.
    EXPECT_EQ(decode_all("\x1b[12\r"), (std::vector<int>{'2', 13}));
}

TEST(TerminalKeys, PartialSequencesWaitForMoreUnlessNoneCanCome)
{
    for (const std::string prefix : {"\x1b", "\x1b[", "\x1bO", "\x1b[1;5", "\x1b[[", "\x1b[15", "\xc3", "\xe2\x82"}) {
        key_codes key = {};
        const auto* bytes = reinterpret_cast<const uint8_t*>(prefix.data());
        EXPECT_EQ(decode_terminal_key(bytes, prefix.size(), false, &key), 0u)
            << testing::PrintToString(prefix);
        // After the timeout an Escape that nothing completed is Escape itself.
        EXPECT_EQ(decode_terminal_key(bytes, prefix.size(), true, &key), 1u) << testing::PrintToString(prefix);
        if (prefix[0] == '\x1b') {
            EXPECT_EQ(key.count, 1);
            EXPECT_EQ(key.code[0], 27);
        }
    }
}

TEST(TerminalKeys, EndlessJunkNeverStalls)
{
    const std::string junk = "\x1b[" + std::string(100, '1');
    key_codes key = {};
    const size_t taken =
        decode_terminal_key(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), false, &key);
    EXPECT_GT(taken, 0u);
    EXPECT_LE(taken, 32u);
    EXPECT_NE(key.code[0], 27);
}

TEST(SdlKeys, KeysAsTheBiosDeliversThem)
{
    // The scancode is the key's place; sym what the layout puts there.
    const struct {
        SDL_Keycode sym;
        SDL_Scancode place;
        Uint16 mod;
        std::vector<int> codes;
    } table[] = {
        {SDLK_a, SDL_SCANCODE_A, KMOD_NONE, {'a'}},
        {SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT, {'A'}},
        {SDLK_a, SDL_SCANCODE_A, KMOD_CAPS, {'A'}},
        {SDLK_a, SDL_SCANCODE_A, KMOD_CAPS | KMOD_RSHIFT, {'a'}},
        {SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL, {1}},
        {SDLK_z, SDL_SCANCODE_Z, KMOD_RCTRL, {26}},
        {SDLK_1, SDL_SCANCODE_1, KMOD_NONE, {'1'}},
        {SDLK_1, SDL_SCANCODE_1, KMOD_LSHIFT, {'!'}},
        {SDLK_SLASH, SDL_SCANCODE_SLASH, KMOD_RSHIFT, {'?'}},
        {SDLK_SPACE, SDL_SCANCODE_SPACE, KMOD_NONE, {' '}},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_NONE, {13}},
        {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NONE, {13}},
        {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_NONE, {27}},
        {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, KMOD_NONE, {8}},
        {SDLK_TAB, SDL_SCANCODE_TAB, KMOD_NONE, {9}},
        {SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LSHIFT, {0, 15}},
        {SDLK_HOME, SDL_SCANCODE_HOME, KMOD_NONE, {0, 71}},
        {SDLK_UP, SDL_SCANCODE_UP, KMOD_NONE, {0, 72}},
        {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, KMOD_NONE, {0, 73}},
        {SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_NONE, {0, 75}},
        {SDLK_RIGHT, SDL_SCANCODE_RIGHT, KMOD_NONE, {0, 77}},
        {SDLK_END, SDL_SCANCODE_END, KMOD_NONE, {0, 79}},
        {SDLK_DOWN, SDL_SCANCODE_DOWN, KMOD_NONE, {0, 80}},
        {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, KMOD_NONE, {0, 81}},
        {SDLK_INSERT, SDL_SCANCODE_INSERT, KMOD_NONE, {0, 82}},
        {SDLK_DELETE, SDL_SCANCODE_DELETE, KMOD_NONE, {0, 83}},
        {SDLK_F1, SDL_SCANCODE_F1, KMOD_NONE, {0, 59}},
        {SDLK_F10, SDL_SCANCODE_F10, KMOD_NONE, {0, 68}},
        {SDLK_F11, SDL_SCANCODE_F11, KMOD_NONE, {0, 133}},
        {SDLK_F12, SDL_SCANCODE_F12, KMOD_NONE, {0, 134}},
        {SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NONE, {0, 72}},
        {SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NUM, {'8'}},
        {SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, KMOD_NONE, {0, 83}},
        {SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, KMOD_NONE, {'-'}},
        // Other layouts: by the key's place when its symbol is no PC character.
        {0x444, SDL_SCANCODE_A, KMOD_NONE, {'a'}},      // Russian ef
        {0x424, SDL_SCANCODE_A, KMOD_LSHIFT, {'A'}},    // Russian EF
        {0x444, SDL_SCANCODE_A, KMOD_LCTRL, {1}},
        {0x3b1, SDL_SCANCODE_A, KMOD_NONE, {'a'}},      // Greek alpha
        {0x5e9, SDL_SCANCODE_A, KMOD_NONE, {'a'}},      // Hebrew shin
        {0x151, SDL_SCANCODE_LEFTBRACKET, KMOD_NONE, {'['}},  // Hungarian o double acute
        {0x11f, SDL_SCANCODE_LEFTBRACKET, KMOD_NONE, {'['}},  // Turkish g breve
        {SDLK_UNKNOWN, SDL_SCANCODE_LEFTBRACKET, KMOD_NONE, {'['}},  // a dead key
        {0x20ac, SDL_SCANCODE_E, KMOD_RALT, {'e'}},     // AltGr+E: the euro sign
        {0xe9, SDL_SCANCODE_2, KMOD_NONE, {0xe9}},      // French e acute: Latin-1 itself
        {SDLK_ESCAPE, SDL_SCANCODE_CAPSLOCK, KMOD_NONE, {27}},  // Caps Lock made Escape
        {SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, KMOD_NONE, {0, 0x37}},
        {SDLK_PAUSE, SDL_SCANCODE_PAUSE, KMOD_NONE, {0, 0x45}},
        {SDLK_APPLICATION, SDL_SCANCODE_APPLICATION, KMOD_NONE, {0, 0x5d}},
        {SDLK_AUDIOMUTE, SDL_SCANCODE_AUDIOMUTE, KMOD_NONE, {' '}},
        // Modifiers alone deliver nothing.
        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, {}},
        {SDLK_RCTRL, SDL_SCANCODE_RCTRL, KMOD_RCTRL, {}},
        {SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT, {}},
        {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, KMOD_NONE, {}},
        {SDLK_LGUI, SDL_SCANCODE_LGUI, KMOD_NONE, {}},
        {SDLK_MODE, SDL_SCANCODE_RALT, KMOD_MODE, {}},
    };
    for (const auto& row : table) {
        key_codes key = {};
        std::vector<int> codes;
        if (translate_sdl_key(row.sym, row.place, row.mod, &key)) {
            for (int i = 0; i < key.count; ++i) {
                codes.push_back(key.code[i]);
            }
        }
        EXPECT_EQ(codes, row.codes) << "sym " << row.sym << " place " << row.place << " mod " << row.mod;
    }
}

TEST(SdlKeys, TextWithNoKeyPressIsAKey)
{
    const struct {
        const char* text;
        std::vector<int> codes;
    } table[] = {
        {"a", {'a'}}, {"\xc3\xa9", {0xe9}}, {"\xd1\x84", {' '}}, {"\xe2\x82\xac", {' '}}, {"\xf0\x9f\x98\x80", {' '}},
        {"\xff", {' '}}, {"", {}},
    };
    for (const auto& row : table) {
        key_codes key = {};
        std::vector<int> codes;
        if (translate_sdl_text(row.text, &key)) {
            codes.assign(key.code, key.code + key.count);
        }
        EXPECT_EQ(codes, row.codes) << testing::PrintToString(std::string(row.text));
    }
    // The text that follows a character key is that key's, no second one.
    const struct {
        key_codes key;
        Uint16 mod;
        bool text;
    } follows[] = {
        {{1, {'a', 0}}, KMOD_NONE, true},   {{1, {' ', 0}}, KMOD_SHIFT, true}, {{1, {0xe9, 0}}, KMOD_NONE, true},
        {{1, {1, 0}}, KMOD_CTRL, false},    {{1, {'a', 0}}, KMOD_LCTRL, false}, {{2, {0, 77}}, KMOD_NONE, false},
        {{1, {13, 0}}, KMOD_NONE, false},   {{1, {27, 0}}, KMOD_NONE, false},  {{1, {8, 0}}, KMOD_NONE, false},
    };
    for (const auto& row : follows) {
        EXPECT_EQ(sdl_key_types_text(row.key, row.mod), row.text) << int(row.key.code[0]) << "/" << row.mod;
    }
}

TEST(WebKeys, EveryKeyOnEveryLayoutCounts)
{
    const struct {
        const char* code;
        const char* key;
        bool shift;
        std::vector<int> codes;
    } table[] = {
        {"KeyA", "a", false, {'a'}},
        {"KeyA", "A", true, {'A'}},
        {"Space", " ", false, {' '}},
        {"Enter", "Enter", false, {13}},
        {"Escape", "Escape", false, {27}},
        {"Tab", "Tab", true, {0, 15}},
        {"ArrowDown", "ArrowDown", false, {0, 80}},
        {"F12", "F12", false, {0, 134}},
        {"Numpad5", "Clear", false, {0, 76}},
        {"Digit2", "\xc3\xa9", false, {0xe9}},          // French e acute: Latin-1 itself
        // No PC character in .key: the US key in that place.
        {"KeyA", "\xd1\x84", false, {'a'}},             // Russian ef
        {"KeyA", "\xd0\xa4", true, {'A'}},              // Russian EF
        {"KeyA", "\xce\xb1", false, {'a'}},             // Greek alpha
        {"KeyA", "\xd7\xa9", false, {'a'}},             // Hebrew shin
        {"KeyE", "\xe2\x82\xac", false, {'e'}},         // AltGr+E: the euro sign
        {"BracketLeft", "Dead", false, {'['}},
        {"Digit6", "Dead", true, {'^'}},
        {"PrintScreen", "PrintScreen", false, {0, 0x37}},
        {"Pause", "Pause", false, {0, 0x45}},
        {"ContextMenu", "ContextMenu", false, {0, 0x5d}},
        {"AudioVolumeMute", "AudioVolumeMute", false, {' '}},
        {"CapsLock", "Escape", false, {27}},             // Caps Lock made Escape
        // Modifiers alone deliver nothing.
        {"ShiftLeft", "Shift", true, {}},
        {"ControlRight", "Control", false, {}},
        {"AltRight", "AltGraph", false, {}},
        {"MetaLeft", "Meta", false, {}},
        {"CapsLock", "CapsLock", false, {}},
        {"NumLock", "NumLock", false, {}},
    };
    for (const auto& row : table) {
        key_codes key = {};
        std::vector<int> codes;
        if (translate_web_key(row.code, row.key, row.shift, &key)) {
            for (int i = 0; i < key.count; ++i) {
                codes.push_back(key.code[i]);
            }
        }
        EXPECT_EQ(codes, row.codes) << row.code << " " << row.key;
    }
}

}  // namespace
