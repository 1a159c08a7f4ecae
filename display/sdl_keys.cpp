// SDL key presses as BIOS key codes: characters with Shift, Caps Lock and Ctrl
// applied as on a US keyboard, and 0 plus a scan code for the other keys.
#include "sdl_keys.h"

namespace {

// Maps one SDL key press to either a character code or a scan code by trying a series of cases in
// order, the first match winning. Table lookups come first, for navigation, function, keypad and
// control keys; Tab, letters, other printable ASCII and Latin-1 follow as range checks. Each match
// fills the caller's key and returns true at once, so the order of the cases is part of the
// result.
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

// Holds the same eleven keys as the cursor table above, so Num Lock alone decides which of the two
// answers.
constexpr key_map<SDL_Keycode> keypad_digit_keys[] = {
    {SDLK_KP_0, '0'}, {SDLK_KP_1, '1'}, {SDLK_KP_2, '2'}, {SDLK_KP_3, '3'}, {SDLK_KP_4, '4'},
    {SDLK_KP_5, '5'}, {SDLK_KP_6, '6'}, {SDLK_KP_7, '7'}, {SDLK_KP_8, '8'}, {SDLK_KP_9, '9'},
    {SDLK_KP_PERIOD, '.'},
};

// These give the same code whatever modifiers are held. Their keycodes lie outside the character
// ranges tested later, so without an entry here they would deliver nothing.
constexpr key_map<SDL_Keycode> plain_keys[] = {
    {SDLK_RETURN, code_enter}, {SDLK_KP_ENTER, code_enter}, {SDLK_ESCAPE, code_escape},
    {SDLK_BACKSPACE, code_backspace}, {SDLK_KP_DIVIDE, '/'}, {SDLK_KP_MULTIPLY, '*'},
    {SDLK_KP_MINUS, '-'}, {SDLK_KP_PLUS, '+'},
};

// Shifted characters of the US layout's non-letter keys.
constexpr key_map<SDL_Keycode> shifted_keys[] = {
    {'1', '!'}, {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'},
    {'8', '*'}, {'9', '('}, {'0', ')'}, {'-', '_'}, {'=', '+'}, {'[', '{'}, {']', '}'},
    {'\\', '|'}, {';', ':'}, {'\'', '"'}, {',', '<'}, {'.', '>'}, {'/', '?'}, {'`', '~'},
};

}  // namespace

// Leaves key unwritten when it returns false, so callers must check the result before reading it.
bool translate_sdl_key(SDL_Keycode sym, Uint16 mod, key_codes* key)
{
    const bool shift = (mod & KMOD_SHIFT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    uint8_t value = 0;

    if (look_up_key(scan_keys, sym, &value)) {
        set_key_scan(key, value);
        return true;
    }
    // Must run before the cursor lookup, which ignores Num Lock: keypad 7 gives '7' here with Num
    // Lock on, and Home below with it off.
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
    // SDL names a letter key by its lower-case character even with Shift held, so case is worked
    // out here.
    if (sym >= 'a' && sym <= 'z') {
        if (ctrl) {
            // Ctrl+A to Ctrl+Z become 1 to 26: 'c' - 'a' + 1 is 3. Ctrl wins over Shift and Caps
            // Lock.
            set_key_char(key, static_cast<uint8_t>(sym - 'a' + 1));
        } else {
            // Shift and Caps Lock cancel out: both together give lower case.
            const bool upper = shift != ((mod & KMOD_CAPS) != 0);
            set_key_char(key, static_cast<uint8_t>(upper ? sym - 'a' + 'A' : sym));
        }
        return true;
    }
    // Letters have already returned. Caps Lock has no effect here, and a shifted key without a
    // table entry, such as space, keeps its own code.
    if (sym >= 0x20 && sym < 0x7f) {
        if (ctrl && sym == '[') {
            set_key_char(key, code_escape);
        } else if (shift && look_up_key(shifted_keys, sym, &value)) {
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
