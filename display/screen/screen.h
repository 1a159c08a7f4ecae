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
// The default EGA palette as 0xRRGGBB; constant, so that tables made from
// it can be made by the compiler.
inline constexpr uint32_t ega_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Clears the pixels to colour 0 and puts the text cursor at the top left.
void screen_reset();
void screen_write_text(const char* text);
// 8 x 14 glyph rows of a printable ASCII character; other bytes get a blank.
const uint8_t* glyph_rows(unsigned char c);
