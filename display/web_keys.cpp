// Web key events as BIOS key codes. The cursor and function keys go by where
// they are (KeyboardEvent.code); characters by what they type (.key), which
// the browser has already shifted for the user's own layout.
#include "web_keys.h"

#include <cstring>
#include <string_view>

namespace {

constexpr key_map<std::string_view> scan_keys[] = {
    {"Home", scan_home},         {"ArrowUp", scan_up},        {"PageUp", scan_page_up},
    {"ArrowLeft", scan_left},    {"ArrowRight", scan_right},  {"End", scan_end},
    {"ArrowDown", scan_down},    {"PageDown", scan_page_down}, {"Insert", scan_insert},
    {"Delete", scan_delete},     {"F1", scan_f1},             {"F2", scan_f2},
    {"F3", scan_f3},             {"F4", scan_f4},             {"F5", scan_f5},
    {"F6", scan_f6},             {"F7", scan_f7},             {"F8", scan_f8},
    {"F9", scan_f9},             {"F10", scan_f10},           {"F11", scan_f11},
    {"F12", scan_f12},
};

// The keypad with Num Lock off reports the cursor block's keys; keypad 5
// then reports "Clear".
constexpr key_map<std::string_view> keypad_cursor_keys[] = {
    {"Clear", scan_centre},
};

constexpr key_map<std::string_view> named_keys[] = {
    {"Enter", code_enter}, {"Escape", code_escape}, {"Backspace", code_backspace}, {"Tab", code_tab},
};

// The UTF-8 text of .key as one character code, when it is one character of
// Latin-1 (what the BIOS can give); 0 otherwise.
unsigned single_character(const char* key)
{
    const auto* p = reinterpret_cast<const unsigned char*>(key);
    if (p[0] != 0 && p[0] < 0x80 && p[1] == 0) {
        return p[0];
    }
    if (p[0] >= 0xc2 && p[0] <= 0xc3 && (p[1] & 0xc0) == 0x80 && p[2] == 0) {
        return static_cast<unsigned>((p[0] & 0x1f) << 6 | (p[1] & 0x3f));
    }
    return 0;
}

}  // namespace

bool translate_web_key(const char* code, const char* key, bool shift, key_codes* out)
{
    uint8_t value = 0;
    if (std::strcmp(key, "Tab") == 0 && shift) {
        set_key_scan(out, scan_shift_tab);
        return true;
    }
    if (look_up_key(named_keys, key, &value)) {
        set_key_char(out, value);
        return true;
    }
    // A printable character, keypad digits with Num Lock on among them.
    const unsigned character = single_character(key);
    if (character >= 0x20 && character != 0x7f) {
        set_key_char(out, static_cast<uint8_t>(character));
        return true;
    }
    if (look_up_key(scan_keys, key, &value) || look_up_key(keypad_cursor_keys, key, &value) ||
        look_up_key(scan_keys, code, &value)) {
        set_key_scan(out, value);
        return true;
    }
    return false;
}
