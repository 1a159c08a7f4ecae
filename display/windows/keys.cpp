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
constexpr unsigned vk_noname = 0xfc;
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

// The virtual keys Windows leaves to keyboard makers. Wine gives them to the
// X keys it knows no Windows key for: AltGr where the layout puts ISO
// level-3 shift on a key of its own (0xdf, scan 0x65; 0xe4, scan 0x68).
bool is_oem_specific(unsigned virtual_key)
{
    switch (virtual_key) {
    case 0x92: case 0x93: case 0x94: case 0x95: case 0x96:
    case 0xdf: case 0xe1: case 0xe3: case 0xe4: case 0xe6:
        return true;
    default:
        return virtual_key >= 0xe9 && virtual_key <= 0xf5;
    }
}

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

bool windows_key_without_character(unsigned virtual_key, unsigned scan, bool extended, windows_modifiers mods,
                                   key_codes* key)
{
    if (is_modifier(virtual_key) || virtual_key == vk_snapshot) {
        return false;
    }
    if (!extended && us_key_at(scan, mods, key)) {
        return true;
    }
    if (is_oem_specific(virtual_key)) {
        return false;  // a shift of wine's making, which types nothing at a place of no US key
    }
    set_key_char(key, ' ');
    return true;
}

bool windows_message_key(const windows_key_message& message, windows_key_state* state, key_codes* key)
{
    const unsigned virtual_key = message.code;
    const auto bit = static_cast<unsigned char>(1u << (virtual_key % 8));
    unsigned char* const down = virtual_key < 256 ? &state->down[virtual_key / 8] : nullptr;
    switch (message.kind) {
    case windows_went_down:
        if (down != nullptr) {
            *down = static_cast<unsigned char>(*down | bit);
        }
        state->drop_character = false;
        if (virtual_key == vk_noname && message.scan == 0) {
            // Wine's late character of a dead key, which counted as it went up.
            state->drop_character = true;
            return false;
        }
        if (windows_key_down(virtual_key, message.mods, key)) {
            // Shift+Tab's tab, which TranslateMessage makes too, is no second key.
            state->drop_character = true;
            return true;
        }
        if (message.character_follows) {
            return false;  // its character is the key
        }
        return windows_key_without_character(virtual_key, message.scan, message.extended, message.mods, key);
    case windows_went_up: {
        const bool was_down = down != nullptr && (*down & bit) != 0;
        if (down != nullptr) {
            *down = static_cast<unsigned char>(*down & ~bit);
        }
        if (windows_key_up(virtual_key, key)) {
            return true;
        }
        // A key that types a character and comes only going up: a dead key
        // under wine, whose going down never arrives. A key that went down
        // elsewhere (Enter that started the program) types a control
        // character, or none, and stays no key.
        const unsigned character = message.layout_character & 0xffffu;
        return !was_down && character >= 0x20 && character != 0x7f &&
               windows_key_without_character(virtual_key, message.scan, message.extended, message.mods, key);
    }
    case windows_typed:
        if (state->drop_character) {
            state->drop_character = false;
            return false;
        }
        return windows_character(message.code, message.scan, message.mods, key);
    case windows_typed_dead:
        return windows_key_without_character(0, message.scan, message.extended, message.mods, key);
    }
    return false;
}
