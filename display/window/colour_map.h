// The window on an 8-bit X display, whose pixels are colour-map entries: one
// entry for each EGA colour.
#pragma once

#include <SDL.h>

#include <cstdint>

// Allocates an entry for each of the 16 EGA colours for the window (on a
// static map, the nearest it has) into entries; false where that cannot be
// done (no X11 window, a full map).
bool allocate_colour_map(SDL_Window* window, uint32_t entries[16]);
