// SDL key presses as BIOS key codes: characters with Shift, Caps Lock and Ctrl
// applied as on a US keyboard, and 0 plus a scan code for the other keys. A
// key whose symbol says nothing to a PC (a Cyrillic or Greek letter, a dead
// key, a character beyond Latin-1) goes by where it sits: the US key in that
// place, so that on every layout every key counts.
#include "display/window/sdl_keys.h"

#include <cstring>

#include "display/keys/us_layout.h"
#include "display/text/utf8.h"

namespace {

constexpr key_map<SDL_Keycode> scan_keys[] = {
    {SDLK_HOME, scan_home},     {SDLK_UP, scan_up},         {SDLK_PAGEUP, scan_page_up},
    {SDLK_LEFT, scan_left},     {SDLK_RIGHT, scan_right},   {SDLK_END, scan_end},
    {SDLK_DOWN, scan_down},     {SDLK_PAGEDOWN, scan_page_down}, {SDLK_INSERT, scan_insert},
    {SDLK_DELETE, scan_delete}, {SDLK_F1, scan_f1},         {SDLK_F2, scan_f2},
    {SDLK_F3, scan_f3},         {SDLK_F4, scan_f4},         {SDLK_F5, scan_f5},
    {SDLK_F6, scan_f6},         {SDLK_F7, scan_f7},         {SDLK_F8, scan_f8},
    {SDLK_F9, scan_f9},         {SDLK_F10, scan_f10},       {SDLK_F11, scan_f11},
    {SDLK_F12, scan_f12},
};

// The keypad with Num Lock off works as the cursor block.
constexpr key_map<SDL_Keycode> keypad_cursor_keys[] = {
    {SDLK_KP_7, scan_home}, {SDLK_KP_8, scan_up},     {SDLK_KP_9, scan_page_up}, {SDLK_KP_4, scan_left},
    {SDLK_KP_5, scan_centre}, {SDLK_KP_6, scan_right}, {SDLK_KP_1, scan_end},    {SDLK_KP_2, scan_down},
    {SDLK_KP_3, scan_page_down}, {SDLK_KP_0, scan_insert}, {SDLK_KP_PERIOD, scan_delete},
};

constexpr key_map<SDL_Keycode> keypad_digit_keys[] = {
    {SDLK_KP_0, '0'}, {SDLK_KP_1, '1'}, {SDLK_KP_2, '2'}, {SDLK_KP_3, '3'}, {SDLK_KP_4, '4'},
    {SDLK_KP_5, '5'}, {SDLK_KP_6, '6'}, {SDLK_KP_7, '7'}, {SDLK_KP_8, '8'}, {SDLK_KP_9, '9'},
    {SDLK_KP_PERIOD, '.'},
};

constexpr key_map<SDL_Keycode> plain_keys[] = {
    {SDLK_RETURN, code_enter}, {SDLK_KP_ENTER, code_enter}, {SDLK_ESCAPE, escape_key},
    {SDLK_BACKSPACE, code_backspace}, {SDLK_KP_DIVIDE, '/'}, {SDLK_KP_MULTIPLY, '*'},
    {SDLK_KP_MINUS, '-'}, {SDLK_KP_PLUS, '+'},
};

// The PC key position (its scan code) of each SDL scancode that the US layout
// types a character at, letters apart (SDL has them in alphabetical order).
constexpr key_map<SDL_Scancode> pc_positions[] = {
    {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0a}, {SDL_SCANCODE_0, 0x0b}, {SDL_SCANCODE_MINUS, 0x0c},
    {SDL_SCANCODE_EQUALS, 0x0d}, {SDL_SCANCODE_LEFTBRACKET, 0x1a}, {SDL_SCANCODE_RIGHTBRACKET, 0x1b},
    {SDL_SCANCODE_SEMICOLON, 0x27}, {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_BACKSLASH, 0x2b}, {SDL_SCANCODE_NONUSHASH, 0x2b}, {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
};

constexpr key_map<SDL_Scancode> system_keys[] = {
    {SDL_SCANCODE_PRINTSCREEN, scan_print_screen}, {SDL_SCANCODE_PAUSE, scan_pause},
    {SDL_SCANCODE_APPLICATION, scan_menu}, {SDL_SCANCODE_MENU, scan_menu},
};

bool is_modifier(SDL_Scancode scancode)
{
    switch (scancode) {
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_MODE:
    case SDL_SCANCODE_CAPSLOCK:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_SCROLLLOCK:
        return true;
    default:
        return false;
    }
}

// The US key at this position, or 0 where the position has no US character.
SDL_Keycode us_key_at(SDL_Scancode scancode)
{
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        return 'a' + (scancode - SDL_SCANCODE_A);
    }
    uint8_t position = 0;
    uint8_t value = 0;
    return look_up_key(pc_positions, scancode, &position) && us_character(position, false, &value) ? value : 0;
}

bool translate_by_symbol(SDL_Keycode sym, Uint16 mod, key_codes* key)
{
    const bool shift = (mod & KMOD_SHIFT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    uint8_t value = 0;

    if (look_up_key(scan_keys, sym, &value)) {
        set_key_scan(key, value);
        return true;
    }
    if ((mod & KMOD_NUM) != 0 && look_up_key(keypad_digit_keys, sym, &value)) {
        set_key_char(key, value);
        return true;
    }
    if (look_up_key(keypad_cursor_keys, sym, &value)) {
        set_key_scan(key, value);
        return true;
    }
    if (look_up_key(plain_keys, sym, &value)) {
        set_key_char(key, value);
        return true;
    }
    if (sym == SDLK_TAB) {
        if (shift) {
            set_key_scan(key, scan_shift_tab);
        } else {
            set_key_char(key, code_tab);
        }
        return true;
    }
    if (sym >= 'a' && sym <= 'z') {
        if (ctrl) {
            set_key_char(key, static_cast<uint8_t>(sym - 'a' + 1));
        } else {
            const bool upper = shift != ((mod & KMOD_CAPS) != 0);
            set_key_char(key, static_cast<uint8_t>(upper ? sym - 'a' + 'A' : sym));
        }
        return true;
    }
    if (sym >= 0x20 && sym < 0x7f) {
        if (ctrl && sym == '[') {
            set_key_char(key, escape_key);
        } else if (shift && us_shifted(static_cast<uint8_t>(sym), &value)) {
            set_key_char(key, value);
        } else {
            set_key_char(key, static_cast<uint8_t>(sym));
        }
        return true;
    }
    if (sym >= 0xa0 && sym <= 0xff) {
        // A Latin-1 letter of another layout: its own code.
        set_key_char(key, static_cast<uint8_t>(sym));
        return true;
    }
    return false;
}

}  // namespace

bool translate_sdl_key(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod, key_codes* key)
{
    // The symbol first: a Caps Lock made Escape is Escape.
    if (translate_by_symbol(sym, mod, key)) {
        return true;
    }
    // A modifier's symbol is its scancode marked as such.
    const bool modifier_symbol =
        (sym & SDLK_SCANCODE_MASK) != 0 && is_modifier(static_cast<SDL_Scancode>(sym & ~SDLK_SCANCODE_MASK));
    if (modifier_symbol || is_modifier(scancode)) {
        return false;
    }
    const SDL_Keycode us_key = us_key_at(scancode);
    if (us_key != 0) {
        return translate_by_symbol(us_key, mod, key);
    }
    uint8_t value = 0;
    if (look_up_key(system_keys, scancode, &value)) {
        set_key_scan(key, value);
        return true;
    }
    // Any other key (a media or language key, or a key SDL knows nothing
    // of: a spare keycode that xdotool or an on-screen keyboard gave a symbol
    // the layout lacks): still a key, as a space.
    set_key_char(key, ' ');
    return true;
}

bool sdl_key_types_text(const key_codes& key, Uint16 mod)
{
    return key.count == 1 && key.code[0] >= 0x20 && key.code[0] != 0x7f && (mod & KMOD_CTRL) == 0;
}

bool translate_sdl_text(const char* text, key_codes* key)
{
    const size_t length = std::strlen(text);
    if (length == 0) {
        return false;
    }
    uint32_t point = 0;
    size_t used = 0;
    const bool character = decode_utf8(reinterpret_cast<const uint8_t*>(text), length, &point, &used) == utf8_character;
    set_key_char(key, character && point >= 0x20 && point <= 0xff && point != 0x7f ? static_cast<uint8_t>(point)
                                                                                   : static_cast<uint8_t>(' '));
    return true;
}
