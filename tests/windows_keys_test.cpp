// Windows' key events as BIOS codes: virtual keys, characters and scan codes
// as a window or a console reports them, on US and other layouts.
#include <gtest/gtest.h>

#include <string>

#include "display/windows/keys.h"

namespace {

std::string codes(bool counted, const key_codes& key)
{
    if (!counted) {
        return "none";
    }
    return key.count == 2 ? "0," + std::to_string(key.code[1]) : std::to_string(key.code[0]);
}

constexpr windows_modifiers plain = {false, false};
constexpr windows_modifiers shift = {true, false};
constexpr windows_modifiers ctrl = {false, true};

}  // namespace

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
        key_codes key = {};
        EXPECT_EQ(codes(windows_key_down(c.virtual_key, c.mods, &key), key), c.expected) << c.what;
    }
    key_codes key = {};
    EXPECT_EQ(codes(windows_key_up(0x2c, &key), key), "0,55") << "Print Screen, as it goes up";
    EXPECT_EQ(codes(windows_key_up(0x27, &key), key), "none") << "Right going up";
}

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
        EXPECT_EQ(codes(windows_key_without_character(c.virtual_key, c.scan, c.mods, &key), key), c.expected)
            << c.what;
    }
}
