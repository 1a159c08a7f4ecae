// Palette indices as a PNG in the EGA colours.
#pragma once

#include <cstdint>
#include <string>

// A PNG of width x height palette indices 0 to 15 in the EGA colours, 4 bits
// a pixel (a page is about 9.5 KB), appended to out. False if libpng failed.
bool encode_png(const uint8_t* pixels, int width, int height, std::string* out);
