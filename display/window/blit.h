// The emulated screen put into the window's surface, at whatever depth the
// display has.
#pragma once

#include <SDL.h>

#include <cstdint>

// Draws the screen into surface: the 4:3 box as the screen expands it
// (exact at every size from 640 x 480 up, reduced without losing a line
// below), black around it. On an 8-bit surface the pixels are the colour-map
// entries given for the EGA colours. False when no room could be had for the
// conversion, and nothing was drawn.
bool blit_screen(SDL_Surface* surface, const uint32_t map_entries[16]);
