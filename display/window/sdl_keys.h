// Turns an SDL key press into the codes a PC BIOS delivers for it.
#pragma once

#include <SDL.h>

#include "display/keys/bios_keys.h"

// The key's symbol on the user's layout, and its position (scancode). False
// only for the modifiers alone (Shift, Ctrl, Alt, Caps Lock and the like).
bool translate_sdl_key(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod, key_codes* key);
