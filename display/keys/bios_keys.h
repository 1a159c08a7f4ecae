// The key codes the viewer receives, as a PC BIOS delivers them: a character
// code, or 0 followed by a scan code for keys that have no character. Every
// back end translates its own key events into these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/display.h"

struct key_codes {
    uint8_t count;  // 1 or 2; 0 when the input was no key (a terminal's reply)
    uint8_t code[2];
};

// Scan codes of the keys without a character code.
constexpr uint8_t scan_ctrl_at = 3;  // Ctrl+@ (Ctrl+Space), which gives 0 and 3
constexpr uint8_t scan_shift_tab = 15;
constexpr uint8_t scan_f1 = 59;
constexpr uint8_t scan_f2 = 60;
constexpr uint8_t scan_f3 = 61;
constexpr uint8_t scan_f4 = 62;
constexpr uint8_t scan_f5 = 63;
constexpr uint8_t scan_f6 = 64;
constexpr uint8_t scan_f7 = 65;
constexpr uint8_t scan_f8 = 66;
constexpr uint8_t scan_f9 = 67;
constexpr uint8_t scan_f10 = 68;
constexpr uint8_t scan_home = 71;
constexpr uint8_t scan_up = 72;
constexpr uint8_t scan_page_up = 73;
constexpr uint8_t scan_left = 75;
constexpr uint8_t scan_centre = 76;  // keypad 5 with Num Lock off
constexpr uint8_t scan_right = 77;
constexpr uint8_t scan_end = 79;
constexpr uint8_t scan_down = 80;
constexpr uint8_t scan_page_down = 81;
constexpr uint8_t scan_insert = 82;
constexpr uint8_t scan_delete = 83;
constexpr uint8_t scan_f11 = 133;
constexpr uint8_t scan_f12 = 134;
// Keys a PC has but the BIOS gives no code for: their make codes, after a 0.
constexpr uint8_t scan_print_screen = 0x37;
constexpr uint8_t scan_pause = 0x45;
constexpr uint8_t scan_menu = 0x5d;

// Character codes that have names of their own.
constexpr uint8_t code_backspace = 8;
constexpr uint8_t code_tab = 9;
constexpr uint8_t code_enter = 13;

inline void set_key_char(key_codes* key, uint8_t code)
{
    key->count = 1;
    key->code[0] = code;
    key->code[1] = 0;
}

inline void set_key_scan(key_codes* key, uint8_t scan)
{
    key->count = 2;
    key->code[0] = 0;
    key->code[1] = scan;
}

inline void set_no_key(key_codes* key)
{
    key->count = 0;
    key->code[0] = 0;
    key->code[1] = 0;
}

// One row of a key table: what a back end sees, and the code it stands for.
template <typename From>
struct key_map {
    From from;
    uint8_t code;
};

// The one way to look a key up: true with *code set when the table has it.
template <typename From, size_t N, typename Wanted>
bool look_up_key(const key_map<From> (&table)[N], Wanted wanted, uint8_t* code)
{
    for (const key_map<From>& entry : table) {
        if (entry.from == static_cast<From>(wanted)) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}
