// Turns an SDL key press into the codes a PC BIOS delivers for it.
#pragma once

#include <SDL.h>

#include "bios_keys.h"

// False for keys that deliver nothing (Shift, Ctrl, Alt and the like alone).
bool translate_sdl_key(SDL_Keycode sym, Uint16 mod, key_codes* key);
