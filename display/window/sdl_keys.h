// Turns an SDL key press into the codes a PC BIOS delivers for it.
#pragma once

#include <SDL.h>

#include "display/keys/bios_keys.h"

// The key's symbol on the user's layout, and its position (scancode). False
// only for the modifiers alone (Shift, Ctrl, Alt, Caps Lock and the like).
bool translate_sdl_key(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod, key_codes* key);

// Whether SDL follows this key press with the text it typed (a character
// key without Ctrl), which is then no key of its own.
bool sdl_key_types_text(const key_codes& key, Uint16 mod);
// Text SDL sent with no key press before it: a key SDL has no scancode for
// (a spare keycode that xdotool or an on-screen keyboard gave a symbol the
// layout lacks). Its first character as a key: Latin-1 as itself, any other
// as a space. False for no text.
bool translate_sdl_text(const char* text, key_codes* key);
