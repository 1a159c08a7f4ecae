// The terminal back end: the emulated screen as a picture on the
// controlling terminal (kitty graphics, sixel or half blocks), on its
// alternate screen.
#pragma once

#include "display/keys/bios_keys.h"

// Opens /dev/tty and asks it once what it can show; false when there is no
// terminal that can draw.
bool terminal_open(const char* title);
// Sends the screen if it changed since it was last sent.
void terminal_present();
// Shows the picture as needed (again after a resize or a continue) until a
// key comes; false when the input ended.
bool terminal_wait_key(key_codes* key);
// Puts the cursor below the picture for text written to standard output.
void terminal_place_text();
// Leaves the alternate screen, the picture deleted where the terminal keeps it.
void terminal_close();
