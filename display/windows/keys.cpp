// Windows' key events as BIOS key codes (see keys.h). The virtual-key codes
// are Windows' own numbers, written out so that the tables are tested on
// any machine.
#include "display/windows/keys.h"

#include "display/keys/us_layout.h"

namespace {

constexpr unsigned vk_tab = 0x09;
constexpr unsigned vk_clear = 0x0c;  // the keypad's 5 with Num Lock off
constexpr unsigned vk_shift = 0x10;
constexpr unsigned vk_control = 0x11;
constexpr unsigned vk_menu = 0x12;  // Alt
constexpr unsigned vk_pause = 0x13;
constexpr unsigned vk_capital = 0x14;
constexpr unsigned vk_snapshot = 0x2c;
constexpr unsigned vk_lwin = 0x5b;
constexpr unsigned vk_rwin = 0x5c;
constexpr unsigned vk_apps = 0x5d;
constexpr unsigned vk_numlock = 0x90;
constexpr unsigned vk_scroll = 0x91;
constexpr unsigned vk_lshift = 0xa0;
constexpr unsigned vk_rmenu = 0xa5;

// The keypad without Num Lock sends the cursor block's codes, so one table
// serves both.
constexpr key_map<unsigned> scan_keys[] = {
    {0x24, scan_home},      {0x26, scan_up},     {0x21, scan_page_up}, {0x25, scan_left},
    {vk_clear, scan_centre}, {0x27, scan_right},  {0x23, scan_end},     {0x28, scan_down},
    {0x22, scan_page_down}, {0x2d, scan_insert}, {0x2e, scan_delete},  {0x70, scan_f1},
    {0x71, scan_f2},        {0x72, scan_f3},     {0x73, scan_f4},      {0x74, scan_f5},
    {0x75, scan_f6},        {0x76, scan_f7},     {0x77, scan_f8},      {0x78, scan_f9},
    {0x79, scan_f10},       {0x7a, scan_f11},    {0x7b, scan_f12},     {vk_pause, scan_pause},
    {vk_apps, scan_menu},
};

bool is_modifier(unsigned virtual_key)
{
    switch (virtual_key) {
    case vk_shift:
    case vk_control:
    case vk_menu:
    case vk_capital:
    case vk_lwin:
    case vk_rwin:
    case vk_numlock:
    case vk_scroll:
        return true;
    default:
        return virtual_key >= vk_lshift && virtual_key <= vk_rmenu;
    }
}

// The US key at a PC scan code, with Ctrl applied as a PC applies it to
// letters; false where the US layout types nothing there.
bool us_key_at(unsigned scan, windows_modifiers mods, key_codes* key)
{
    uint8_t code = 0;
    if (scan > 0xff || !us_character(static_cast<uint8_t>(scan), mods.shift, &code)) {
        return false;
    }
    if (mods.ctrl && code >= 'a' && code <= 'z') {
        code = static_cast<uint8_t>(code - 'a' + 1);
    } else if (mods.ctrl && code >= 'A' && code <= 'Z') {
        code = static_cast<uint8_t>(code - 'A' + 1);
    }
    set_key_char(key, code);
    return true;
}

}  // namespace

bool windows_key_down(unsigned virtual_key, windows_modifiers mods, key_codes* key)
{
    if (virtual_key == vk_tab && mods.shift) {
        set_key_scan(key, scan_shift_tab);
        return true;
    }
    uint8_t scan = 0;
    if (look_up_key(scan_keys, virtual_key, &scan)) {
        set_key_scan(key, scan);
        return true;
    }
    return false;
}

bool windows_key_up(unsigned virtual_key, key_codes* key)
{
    if (virtual_key != vk_snapshot) {
        return false;
    }
    set_key_scan(key, scan_print_screen);
    return true;
}

bool windows_character(unsigned utf16, unsigned scan, windows_modifiers mods, key_codes* key)
{
    if (utf16 >= 0xdc00 && utf16 <= 0xdfff) {
        return false;
    }
    if (utf16 <= 0xff) {
        set_key_char(key, static_cast<uint8_t>(utf16));
        return true;
    }
    if (!us_key_at(scan, mods, key)) {
        set_key_char(key, ' ');
    }
    return true;
}

bool windows_key_without_character(unsigned virtual_key, unsigned scan, windows_modifiers mods, key_codes* key)
{
    if (is_modifier(virtual_key)) {
        return false;
    }
    if (!us_key_at(scan, mods, key)) {
        set_key_char(key, ' ');
    }
    return true;
}
