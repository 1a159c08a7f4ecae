// Windows' key events as BIOS codes: virtual keys, characters and scan codes
// as a window or a console reports them, on US and other layouts.
#include <gtest/gtest.h>

#include <string>

#include "display/windows/keys.h"

namespace {

// Renders a key event as text the tables can compare. A key of one code prints that code, so 'a'
// gives "97". A key of two prints a literal "0," and then code[1], so Right gives "0,77".
std::string codes(bool counted, const key_codes& key)
{
    // An event that counts no key gives "none" whatever the key holds, so the tables can expect it
    // beside real codes.
    if (!counted) {
        return "none";
    }
    return key.count == 2 ? "0," + std::to_string(key.code[1]) : std::to_string(key.code[0]);
}

// The first flag is Shift and the second is Ctrl.
constexpr windows_modifiers plain = {false, false};
constexpr windows_modifiers shift = {true, false};
constexpr windows_modifiers ctrl = {false, true};

}  // namespace

// Keys that type no character get their codes as they go down. A key whose character arrives in a
// message of its own must give "none" here, or one press would count twice. F13 gives "none" too,
// and windows_key_without_character turns it into a space.
TEST(WindowsKeys, KeysGoingDown)
{
    struct {
        const char* what;
        unsigned virtual_key;
        windows_modifiers mods;
        const char* expected;
    } cases[] = {
        {"Right", 0x27, plain, "0,77"},      {"Left", 0x25, plain, "0,75"},   {"Home", 0x24, plain, "0,71"},
        {"Page Down", 0x22, plain, "0,81"},  {"Delete", 0x2e, plain, "0,83"}, {"F1", 0x70, plain, "0,59"},
        {"F10", 0x79, plain, "0,68"},        {"F11", 0x7a, plain, "0,133"},   {"F12", 0x7b, plain, "0,134"},
        {"keypad 5, no Num Lock", 0x0c, plain, "0,76"},
        {"Pause", 0x13, plain, "0,69"},      {"Menu", 0x5d, plain, "0,93"},
        {"Shift+Tab", 0x09, shift, "0,15"},
        // Their characters say what these are.
        {"Tab", 0x09, plain, "none"},        {"A", 0x41, plain, "none"},      {"Escape", 0x1b, plain, "none"},
        {"Shift", 0x10, shift, "none"},      {"F13", 0x7c, plain, "none"},
    };
    for (const auto& c : cases) {
        // Zeroed for each case, so codes left by an earlier row can't make a later one pass.
        key_codes key = {};
        // The call fills key while the arguments are being evaluated. codes takes key by reference
        // and reads it only after that, so the order of the two arguments doesn't matter; passed
        // by value, key could be copied before it was filled.
        EXPECT_EQ(codes(windows_key_down(c.virtual_key, c.mods, &key), key), c.expected) << c.what;
    }
    key_codes key = {};
    EXPECT_EQ(codes(windows_key_up(0x2c, &key), key), "0,55") << "Print Screen, as it goes up";
    // Right has already counted going down, so a code here would make one press two keys.
    EXPECT_EQ(codes(windows_key_up(0x27, &key), key), "none") << "Right going up";
}

// Characters up to Latin-1 keep their own value, so 0xe9 gives 233. For those beyond it, the scan
// code picks the US key and the modifiers pick its character: scan 0x1e gives 97 plain, 65 with
// Shift and 1 with Ctrl. With no US place the result is a space, 32. An emoji comes as two UTF-16
// halves, and only the first counts, so it is one key.
TEST(WindowsKeys, Characters)
{
    struct {
        const char* what;
        unsigned utf16;
        unsigned scan;
        windows_modifiers mods;
        const char* expected;
    } cases[] = {
        {"a", 'a', 0x1e, plain, "97"},
        {"A", 'A', 0x1e, shift, "65"},
        {"Escape", 27, 0x01, plain, "27"},
        {"Enter", 13, 0x1c, plain, "13"},
        {"Ctrl+C", 3, 0x2e, ctrl, "3"},
        {"space", ' ', 0x39, plain, "32"},
        {"e acute, a Latin-1 letter", 0xe9, 0x03, plain, "233"},
        {"Cyrillic ef, on the US A key", 0x0444, 0x1e, plain, "97"},
        {"Cyrillic EF with Shift", 0x0424, 0x1e, shift, "65"},
        {"Greek alpha with Ctrl", 0x03b1, 0x1e, ctrl, "1"},
        {"a Cyrillic letter on the 1 key's place", 0x0451, 0x29, plain, "96"},
        {"the euro sign on the E key (AltGr)", 0x20ac, 0x12, plain, "101"},
        {"a character from a key with no US place", 0x4e2d, 0x00, plain, "32"},
        {"the first half of an emoji", 0xd83d, 0x00, plain, "32"},
        {"its second half: no second key", 0xde00, 0x00, plain, "none"},
    };
    for (const auto& c : cases) {
        key_codes key = {};
        EXPECT_EQ(codes(windows_character(c.utf16, c.scan, c.mods, &key), key), c.expected) << c.what;
    }
}

// The fallback for keys that neither of the other routes gives a code. It takes the US character
// at the scan code, or a space when there is none, so an unknown key still counts as a press.
// Modifiers and lock keys must stay "none", since they are held or toggled on the way to another
// key. Ctrl+2 gives plain "50", not a control code.
TEST(WindowsKeys, KeysThatTypeNothing)
{
    struct {
        const char* what;
        unsigned virtual_key;
        unsigned scan;
        windows_modifiers mods;
        const char* expected;
    } cases[] = {
        {"a dead key on the US apostrophe", 0xde, 0x28, plain, "39"},
        {"a dead key with Shift", 0xde, 0x28, shift, "34"},
        {"Ctrl+2 on the 2 key", 0x32, 0x03, ctrl, "50"},
        {"F13", 0x7c, 0x64, plain, "32"},
        {"a media key", 0xb3, 0x00, plain, "32"},
        {"Shift", 0x10, 0x2a, plain, "none"},
        {"right Alt", 0xa5, 0x38, plain, "none"},
        {"Caps Lock", 0x14, 0x3a, plain, "none"},
        {"the Windows key", 0x5b, 0x5b, plain, "none"},
        {"Num Lock", 0x90, 0x45, plain, "none"},
    };
    for (const auto& c : cases) {
        key_codes key = {};
        // The false is the extended bit, clear for every row of the table.
        EXPECT_EQ(codes(windows_key_without_character(c.virtual_key, c.scan, false, c.mods, &key), key), c.expected)
            << c.what;
    }
    // With the extended bit a scan code names another key than the US one there.
    key_codes key = {};
    // Read without the extended bit, scan 0x20 would give 'd', 100.
    EXPECT_EQ(codes(windows_key_without_character(0xad, 0x20, true, plain, &key), key), "32") << "Mute, at D's place";
    // Print gets its code from windows_key_up, so its going down must count nothing.
    EXPECT_EQ(codes(windows_key_without_character(0x2c, 0x37, true, plain, &key), key), "none")
        << "Print going down, at the keypad '*''s place";
}

namespace {

// The codes a run of window messages counts, joined by spaces; "" for none.
std::string counted(std::initializer_list<windows_key_message> messages)
{
    // One state serves the whole run, since what a message counts can depend on those before it.
    // It starts empty on each call, so the cases can't affect one another.
    windows_key_state state = {};
    std::string out;
    for (const auto& message : messages) {
        key_codes key = {};
        // Messages that count nothing add no text, not even "none", so the result shows how many
        // keys a run counted: a letter held for one repeat gives "97 97".
        if (windows_message_key(message, &state, &key)) {
            out += (out.empty() ? "" : " ") + codes(true, key);
        }
    }
    return out;
}

// character_follows tells whether a typed or dead-character message comes after this one. The
// modifiers precede extended, so an extended key must spell out plain.
windows_key_message down(unsigned vk, unsigned scan, bool character_follows, windows_modifiers mods = plain,
                         bool extended = false)
{
    return {windows_went_down, vk, scan, extended, character_follows, 0, mods};
}

// layout_character is what the layout has on the key, 0 for none. Windows sets the top bit for a
// dead key, so '^', 0x5e, comes as 0x8000005e; the wine rows pass it without that bit.
windows_key_message up(unsigned vk, unsigned scan, unsigned layout_character = 0, bool extended = false)
{
    return {windows_went_up, vk, scan, extended, false, layout_character, plain};
}

// The UTF-16 unit goes in the field that holds the virtual key in the up and down messages.
windows_key_message typed(unsigned utf16, unsigned scan, windows_modifiers mods = plain)
{
    return {windows_typed, utf16, scan, false, false, 0, mods};
}

windows_key_message typed_dead(unsigned utf16, unsigned scan)
{
    return {windows_typed_dead, utf16, scan, false, false, 0, plain};
}

}  // namespace

// Whole runs of messages, where each press must count once however many messages it makes.
// Shift+Tab counts going down and its typed tab is dropped, but the next plain Tab must still give
// 9. A key going up with no down before it counts for Print and for wine's dead key, yet not for
// Enter, Escape, Shift or Right, whose press may have gone to another window.
TEST(WindowsKeys, MessagesAsWindowsAndWineSendThem)
{
    // got is worked out while the table is built, so the loop below only compares. An empty
    // expected string means the run counted no key.
    struct {
        const char* what;
        std::string got;
        const char* expected;
    } cases[] = {
        {"a letter", counted({down(0x41, 0x1e, true), typed('a', 0x1e), up(0x41, 0x1e, 'A')}), "97"},
        {"a letter held: each repeat", counted({down(0x41, 0x1e, true), typed('a', 0x1e), down(0x41, 0x1e, true),
                                               typed('a', 0x1e), up(0x41, 0x1e, 'A')}), "97 97"},
        {"Right", counted({down(0x27, 0x4d, false, plain, true), up(0x27, 0x4d, 0, true)}), "0,77"},
        {"Shift+Tab: TranslateMessage's tab is no second key",
         counted({down(0x10, 0x2a, false, shift), down(0x09, 0x0f, true, shift), typed(0x09, 0x0f, shift),
                  up(0x10, 0x2a), up(0x09, 0x0f, 0x09)}), "0,15"},
        {"Shift+Tab, then Tab", counted({down(0x09, 0x0f, true, shift), typed(0x09, 0x0f, shift), up(0x09, 0x0f, 9),
                                         down(0x09, 0x0f, true), typed(0x09, 0x0f), up(0x09, 0x0f, 9)}), "0,15 9"},
        {"Print on Windows: going up only", counted({up(0x2c, 0x37, 0, true)}), "0,55"},
        {"Print under wine: down, then up", counted({down(0x2c, 0x37, false, plain, true), up(0x2c, 0x37, 0, true)}),
         "0,55"},
        {"the keypad's '*'", counted({down(0x6a, 0x37, true), typed('*', 0x37), up(0x6a, 0x37, '*')}), "42"},
        {"AltGr on Windows: Ctrl and right Alt",
         counted({down(0x11, 0x1d, false, ctrl), down(0x12, 0x38, false, ctrl, true), up(0x11, 0x1d),
                  up(0x12, 0x38, 0, true)}), ""},
        {"AltGr under wine, ISO level 3 on a key of its own", counted({down(0xdf, 0x65, false), up(0xdf, 0x65)}), ""},
        {"AltGr under wine, another key of it", counted({down(0xe4, 0x68, false), up(0xe4, 0x68)}), ""},
        {"AltGr+E for the euro under wine",
         counted({down(0xe4, 0x68, false), down(0x45, 0x12, true), typed(0x20ac, 0x12), up(0xe4, 0x68),
                  up(0x45, 0x12, 'E')}), "101"},
        {"a key wine knows none for, at a US place", counted({down(0xe9, 0x1e, false), up(0xe9, 0x1e)}), "97"},
        {"a dead key on Windows: once, as the US key there",
         counted({down(0xdd, 0x1a, true), typed_dead('^', 0x1a), up(0xdd, 0x1a, 0x8000005e)}), "91"},
        {"a dead key, then e, on Windows",
         counted({down(0xdd, 0x1a, true), typed_dead('^', 0x1a), up(0xdd, 0x1a, 0x8000005e), down(0x45, 0x12, true),
                  typed(0xea, 0x12), up(0x45, 0x12, 'E')}), "91 234"},
        {"a dead key alone under wine: going up only", counted({up(0xdd, 0x1a, '^')}), "91"},
        {"a dead key, then e, under wine: its character late, from no key",
         counted({down(0xfc, 0x00, true), typed('^', 0x00), up(0xdd, 0x1a, '^'), down(0x45, 0x12, true),
                  typed('e', 0x12), up(0x45, 0x12, 'E')}), "91 101"},
        {"Enter that started the program, going up here", counted({up(0x0d, 0x1c, 0x0d)}), ""},
        {"Escape going up here", counted({up(0x1b, 0x01, 0x1b)}), ""},
        {"Shift going up here", counted({up(0x10, 0x2a)}), ""},
        {"Right going up here", counted({up(0x27, 0x4d, 0, true)}), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
}
