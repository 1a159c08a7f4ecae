// The emulated EGA screen: 640 x 350 palette indices in memory, with the pen
// and the text cursor that the drawing operations move. Every display back end
// draws here and then shows these pixels in its own way.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int screen_width = 640;
constexpr int screen_height = 350;
constexpr int glyph_width = 8;
constexpr int glyph_height = 14;
constexpr int text_colour = 7;

extern uint8_t screen_pixels[screen_height][screen_width];
// Counts the changes to the pixels: a back end that remembers the number it
// last showed knows whether there is anything new to show.
uint32_t screen_version();
// The default EGA palette as 0xRRGGBB.
extern const uint32_t ega_palette[16];

// Clears the pixels to colour 0 and puts the text cursor at the top left.
void screen_reset();
void screen_write_text(const char* text);
// 8 x 14 glyph rows of a printable ASCII character; other bytes get a blank.
const uint8_t* glyph_rows(unsigned char c);
