// The window back end: the emulated screen in an SDL window on X11 or
// Wayland, where a desktop can show one and deliver keys (not SDL's
// offscreen stand-ins).
#pragma once

#include "display/keys/bios_keys.h"

// Opens the window; false when no desktop can show one.
bool window_open(const char* title);
// Shows the screen if it changed since it was last shown.
void window_present();
// Shows the screen as needed until a key comes; false when the window was
// closed or destroyed.
bool window_wait_key(key_codes* key);
// Destroys the window.
void window_close();
