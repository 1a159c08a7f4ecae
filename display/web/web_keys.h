// Turns a web page's key events (KeyboardEvent.code and .key) into the codes
// a PC BIOS delivers, as the window's keys are.
#pragma once

#include "display/keys/bios_keys.h"

// False for keys that deliver nothing (a modifier alone, an unknown key).
bool translate_web_key(const char* code, const char* key, bool shift, key_codes* out);
