// SDL key presses as BIOS key codes: characters with Shift, Caps Lock and Ctrl
// applied as on a US keyboard, and 0 plus a scan code for the other keys.
#include "sdl_keys.h"

namespace {

struct scan_key {
    SDL_Keycode sym;
    uint8_t scan;
};

struct char_key {
    SDL_Keycode sym;
    uint8_t code;
};

constexpr scan_key scan_keys[] = {
    {SDLK_HOME, 71},   {SDLK_UP, 72},     {SDLK_PAGEUP, 73}, {SDLK_LEFT, 75},  {SDLK_RIGHT, 77},
    {SDLK_END, 79},    {SDLK_DOWN, 80},   {SDLK_PAGEDOWN, 81}, {SDLK_INSERT, 82}, {SDLK_DELETE, 83},
    {SDLK_F1, 59},     {SDLK_F2, 60},     {SDLK_F3, 61},     {SDLK_F4, 62},    {SDLK_F5, 63},
    {SDLK_F6, 64},     {SDLK_F7, 65},     {SDLK_F8, 66},     {SDLK_F9, 67},    {SDLK_F10, 68},
    {SDLK_F11, 133},   {SDLK_F12, 134},
};

// The keypad with Num Lock off works as the cursor block.
constexpr scan_key keypad_cursor_keys[] = {
    {SDLK_KP_7, 71}, {SDLK_KP_8, 72}, {SDLK_KP_9, 73}, {SDLK_KP_4, 75}, {SDLK_KP_5, 76},
    {SDLK_KP_6, 77}, {SDLK_KP_1, 79}, {SDLK_KP_2, 80}, {SDLK_KP_3, 81}, {SDLK_KP_0, 82},
    {SDLK_KP_PERIOD, 83},
};

constexpr char_key keypad_digit_keys[] = {
    {SDLK_KP_0, '0'}, {SDLK_KP_1, '1'}, {SDLK_KP_2, '2'}, {SDLK_KP_3, '3'}, {SDLK_KP_4, '4'},
    {SDLK_KP_5, '5'}, {SDLK_KP_6, '6'}, {SDLK_KP_7, '7'}, {SDLK_KP_8, '8'}, {SDLK_KP_9, '9'},
    {SDLK_KP_PERIOD, '.'},
};

constexpr char_key plain_keys[] = {
    {SDLK_RETURN, 13}, {SDLK_KP_ENTER, 13}, {SDLK_ESCAPE, 27}, {SDLK_BACKSPACE, 8},
    {SDLK_KP_DIVIDE, '/'}, {SDLK_KP_MULTIPLY, '*'}, {SDLK_KP_MINUS, '-'}, {SDLK_KP_PLUS, '+'},
};

// Shifted characters of the US layout's non-letter keys.
constexpr char_key shifted_keys[] = {
    {'1', '!'}, {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'},
    {'8', '*'}, {'9', '('}, {'0', ')'}, {'-', '_'}, {'=', '+'}, {'[', '{'}, {']', '}'},
    {'\\', '|'}, {';', ':'}, {'\'', '"'}, {',', '<'}, {'.', '>'}, {'/', '?'}, {'`', '~'},
};

template <size_t N>
bool find_scan(const scan_key (&table)[N], SDL_Keycode sym, uint8_t* scan)
{
    for (const scan_key& entry : table) {
        if (entry.sym == sym) {
            *scan = entry.scan;
            return true;
        }
    }
    return false;
}

template <size_t N>
bool find_char(const char_key (&table)[N], SDL_Keycode sym, uint8_t* code)
{
    for (const char_key& entry : table) {
        if (entry.sym == sym) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}


}  // namespace

bool translate_sdl_key(SDL_Keycode sym, Uint16 mod, key_codes* key)
{
    const bool shift = (mod & KMOD_SHIFT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    uint8_t value = 0;

    if (find_scan(scan_keys, sym, &value)) {
        set_key_scan(key, value);
        return true;
    }
    if ((mod & KMOD_NUM) != 0 && find_char(keypad_digit_keys, sym, &value)) {
        set_key_char(key, value);
        return true;
    }
    if (find_scan(keypad_cursor_keys, sym, &value)) {
        set_key_scan(key, value);
        return true;
    }
    if (find_char(plain_keys, sym, &value)) {
        set_key_char(key, value);
        return true;
    }
    if (sym == SDLK_TAB) {
        if (shift) {
            set_key_scan(key, 15);
        } else {
            set_key_char(key, 9);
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
            set_key_char(key, 27);
        } else if (shift && find_char(shifted_keys, sym, &value)) {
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
