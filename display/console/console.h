// The Linux console back end: on a virtual terminal, the page drawn on the
// screen itself at the console's own resolution (through the DRM card, else
// /dev/fb0), keys from the terminal as anywhere else, the VT left to others
// and taken back on the kernel's signals.
#pragma once

#include "display/keys/bios_keys.h"

// False, with nothing changed, where the run is not on a virtual terminal
// or can have neither the card nor the framebuffer (the terminal's picture
// is then the next choice).
bool console_screen_open();
// Draws the screen if it changed since it was last drawn.
void console_screen_present();
// Shows the screen as needed until a key comes; false when the input ended.
bool console_screen_wait_key(key_codes* key);
// The console's framebuffer, its text mode and its VT switching as found.
void console_screen_close();
