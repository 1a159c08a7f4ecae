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
// keys and the locks, which are no keys of their own.
bool windows_key_without_character(unsigned virtual_key, unsigned scan, windows_modifiers mods, key_codes* key);
