// The back end that shows the emulated screen in the terminal, for when no
// window can be opened: kitty graphics, sixel, or coloured block symbols,
// whichever the terminal can show best. Keys come from standard input.
#pragma once

#include "bios_keys.h"

enum picture_format { picture_none, picture_symbols, picture_sixel, picture_kitty };

// Opens /dev/tty, asks the terminal what it can show (never waiting long) and
// switches it to its alternate screen. False when there is no terminal.
bool picture_open(const char* title);
// Sends the screen if it changed since it was last sent.
void picture_present();
// Shows the screen (again after a resize or a continue) until a key comes;
// false when none can ever come.
bool picture_wait_key(key_codes* key);
// Moves the terminal's cursor below the picture, so that text written to a
// standard output on the same terminal does not break it.
void picture_place_text();
// Leaves the alternate screen and shows the cursor again.
void picture_close();
picture_format picture_shown_as();
