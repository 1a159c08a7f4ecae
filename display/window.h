// The back end that shows the emulated screen in an SDL window, with keys
// from that window.
#pragma once

#include "bios_keys.h"

// Opens the window where one can be shown and can deliver keys; false
// otherwise (no display, or only SDL's offscreen stand-ins).
bool window_open(const char* title);
// Shows the screen if it changed since it was last shown.
void window_present();
// Shows the screen as needed until a key comes; false when none can come any
// more (the window was closed or destroyed).
bool window_wait_key(key_codes* key);
// Text needs no room of its own in the window: it is drawn on the screen.
void window_place_text();
void window_close();
