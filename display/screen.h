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

// A rectangle in pixels of some output (a window, a terminal's text area).
struct pixel_box {
    int x;
    int y;
    int width;
    int height;
};

// The largest 4:3 box with whole-pixel sides in an area of width_px x
// height_px, centred: 350 EGA lines filled a 4:3 monitor.
pixel_box box_4_3_px(int width_px, int height_px);

// Scales the 640 x 350 screen to width x height. Where a direction grows,
// each target pixel takes the source pixel under its centre; where it
// shrinks, the colour that matters most in the target's share of the source
// (the waveform, then the centre line, then the guide lines and text, black
// last), so that every line stays unbroken and the waveform joined.
void scale_screen(const uint8_t* screen, int width, int height, uint8_t* out);

// The screen scaled as scale_screen scales it, as 32-bit pixels of the given
// 16 colours (in the output's own format), into a width x height box whose
// rows are `pitch` pixels apart.
void expand_screen(int width, int height, const uint32_t colours[16], uint32_t* out, size_t pitch);
