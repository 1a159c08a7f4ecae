// Windows' key events (a window's WM_KEYDOWN and WM_CHAR, a console's key
// records) as BIOS key codes, as data: virtual-key codes, characters and PC
// scan codes in, the codes the viewer reads out.
#pragma once

#include "display/keys/bios_keys.h"

struct windows_modifiers {
    bool shift;
    bool ctrl;
};

// A key going down, by its virtual-key code: true with *key set for the keys
// that are keys by themselves (the cursor block, F1 to F12, Shift+Tab, the
// keypad's 5 without Num Lock, Pause, Menu); false for the others, whose
// character, or the lack of one, says what they are.
bool windows_key_down(unsigned virtual_key, windows_modifiers mods, key_codes* key);
// Print Screen, which Windows reports only as it goes up.
bool windows_key_up(unsigned virtual_key, key_codes* key);
// A character the layout typed (UTF-16), from the key at PC scan code
// `scan`: a PC character (Latin-1) as itself; any other (Cyrillic, Greek, a
// character beyond the basic plane) as the US key at that place, so that
// every key counts on every layout. False for the second half of a
// surrogate pair, which belongs to the key already counted.
bool windows_character(unsigned utf16, unsigned scan, windows_modifiers mods, key_codes* key);
// A key that went down and typed nothing (a dead key, F13, a media key): the
// US key at its place, else a space; false for Shift, Ctrl, Alt, the Windows
// keys and the locks, which are no keys of their own, and for Print, which
// counts as it goes up. A key with the extended bit (E0 in a PC's codes) is
// no US key at its place: a media key is a space, Print no keypad '*'.
bool windows_key_without_character(unsigned virtual_key, unsigned scan, bool extended, windows_modifiers mods,
                                   key_codes* key);

// A window's key messages one by one, as the message loop takes them (after
// TranslateMessage), into BIOS codes: what each counts depends on the ones
// before it, which *state keeps.
enum windows_message_kind {
    windows_went_down,   // WM_KEYDOWN, WM_SYSKEYDOWN
    windows_went_up,     // WM_KEYUP, WM_SYSKEYUP
    windows_typed,       // WM_CHAR, WM_SYSCHAR
    windows_typed_dead,  // WM_DEADCHAR, WM_SYSDEADCHAR
};

struct windows_key_message {
    windows_message_kind kind;
    unsigned code;  // the virtual key; the character (UTF-16) for a typed one
    unsigned scan;  // the PC scan code (bits 16 to 23 of lParam)
    bool extended;  // bit 24 of lParam
    // Going down: the character that TranslateMessage made of it is queued.
    bool character_follows;
    // Going up: what the layout types with the key alone (MapVirtualKey's
    // MAPVK_VK_TO_CHAR, whose top bit marks a dead key).
    unsigned layout_character;
    windows_modifiers mods;
};

struct windows_key_state {
    unsigned char down[32];  // the virtual keys seen going down, a bit each
    bool drop_character;     // the next character belongs to a key already counted
};

// True with *key set when the message counts as a key.
bool windows_message_key(const windows_key_message& message, windows_key_state* state, key_codes* key);
