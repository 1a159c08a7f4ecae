// Encoders that turn palette-index pictures into terminal graphics: sixel and
// the kitty graphics protocol, both with the EGA colours exact.
#pragma once

#include <cstdint>
#include <string>

// Scales the 640 x 350 screen to width x height by nearest neighbour, sampling
// each target pixel's centre.
void scale_screen(const uint8_t* screen, int width, int height, uint8_t* out);

// Reduces the screen to width x height (smaller than the screen) so that thin
// lines survive: each target pixel takes the most frequent non-black colour of
// its source region, black only where the region is all black.
void reduce_screen(const uint8_t* screen, int width, int height, uint8_t* out);

// A sixel image (DCS q ... ST) of width x height palette indices 0 to 15.
void encode_sixel(const uint8_t* pixels, int width, int height, std::string* out);

// A kitty graphics protocol image with id 1, RGB, sent in chunks; `columns`
// and `rows` give the cells it covers (0: the image's own size). Compressed
// with zlib when `compress` is set: a page is mostly black, a few percent of
// its raw size.
void encode_kitty(const uint8_t* pixels, int width, int height, int columns, int rows, bool compress,
                  std::string* out);
