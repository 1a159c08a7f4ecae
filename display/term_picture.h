// The emulated screen shown in the terminal, for when no window can be opened:
// kitty graphics, sixel, or coloured block symbols, whichever the terminal
// can show best.
#pragma once

enum picture_format { picture_none, picture_symbols, picture_sixel, picture_kitty };

// Opens /dev/tty, asks the terminal what it can show (never waiting long) and
// switches it to its alternate screen. False when there is no terminal.
bool picture_open();
// Leaves the alternate screen and shows the cursor again.
void picture_close();
picture_format picture_shown_as();
// Sends the screen if it changed since it was last sent, or always when forced
// (after a resize).
void picture_present(bool force);
// Moves the terminal's cursor below the picture, so that text written to a
// standard output on the same terminal does not break it.
void picture_place_text();
