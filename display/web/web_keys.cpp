// Web key events as BIOS key codes. Characters go by what they type
// (KeyboardEvent.key), which the browser has already shifted for the user's
// own layout; the cursor and function keys by their names in .key, or in
// .code where .key says nothing. A key whose .key is no PC character (a
// Cyrillic, Greek or Hebrew letter, the euro sign, a dead key) goes by where
// it sits (.code): the US key in that place, so that every key counts.
#include "display/web/web_keys.h"

#include <cstring>
#include <string_view>

#include "display/keys/us_layout.h"
#include "display/text/utf8.h"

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
    {"Enter", code_enter}, {"Escape", escape_key}, {"Backspace", code_backspace}, {"Tab", code_tab},
};

// The UTF-8 text of .key as one character code, when it is one character of
// Latin-1 (what the BIOS can give); 0 otherwise.
unsigned single_character(const char* key)
{
    const size_t length = std::strlen(key);
    uint32_t point = 0;
    size_t used = 0;
    if (length == 0 || decode_utf8(reinterpret_cast<const uint8_t*>(key), length, &point, &used) != utf8_character ||
        used != length || point > 0xff) {
        return 0;
    }
    return point;
}

// The PC key position (its scan code) of each KeyboardEvent.code that the US
// layout types a character at, letters apart ("KeyA" to "KeyZ").
constexpr key_map<std::string_view> pc_positions[] = {
    {"Digit1", 0x02}, {"Digit2", 0x03}, {"Digit3", 0x04}, {"Digit4", 0x05}, {"Digit5", 0x06},
    {"Digit6", 0x07}, {"Digit7", 0x08}, {"Digit8", 0x09}, {"Digit9", 0x0a}, {"Digit0", 0x0b},
    {"Minus", 0x0c}, {"Equal", 0x0d}, {"BracketLeft", 0x1a}, {"BracketRight", 0x1b},
    {"Semicolon", 0x27}, {"Quote", 0x28}, {"Backquote", 0x29}, {"Backslash", 0x2b},
    {"Comma", 0x33}, {"Period", 0x34}, {"Slash", 0x35}, {"Space", 0x39}, {"IntlBackslash", 0x56},
};

constexpr key_map<std::string_view> system_keys[] = {
    {"PrintScreen", scan_print_screen}, {"Pause", scan_pause}, {"ContextMenu", scan_menu},
};

constexpr std::string_view modifiers[] = {
    "Shift", "Control", "Alt", "AltGraph", "Meta", "OS", "Super", "Hyper", "Fn", "FnLock",
    "CapsLock", "NumLock", "ScrollLock", "Symbol", "SymbolLock",
};

bool is_modifier(const char* key)
{
    for (const std::string_view modifier : modifiers) {
        if (modifier == key) {
            return true;
        }
    }
    return false;
}

// The US key in this place: a letter, shifted as the browser says, or a
// digit or sign.
bool translate_by_place(const char* code, bool shift, key_codes* out)
{
    const std::string_view place(code);
    if (place.size() == 4 && place.substr(0, 3) == "Key" && place[3] >= 'A' && place[3] <= 'Z') {
        set_key_char(out, static_cast<uint8_t>(shift ? place[3] : place[3] - 'A' + 'a'));
        return true;
    }
    uint8_t position = 0;
    uint8_t value = 0;
    if (look_up_key(pc_positions, code, &position) && us_character(position, shift, &value)) {
        set_key_char(out, value);
        return true;
    }
    return false;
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
    if (is_modifier(key) || is_modifier(code)) {
        return false;
    }
    if (translate_by_place(code, shift, out)) {
        return true;
    }
    if (look_up_key(system_keys, key, &value) || look_up_key(system_keys, code, &value)) {
        set_key_scan(out, value);
        return true;
    }
    // Any other key (a media or language key, an unnamed one): still a key.
    set_key_char(out, ' ');
    return true;
}
