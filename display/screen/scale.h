// The emulated screen scaled into a box of any size, for every back end that
// shows it larger or smaller than 640 x 350.
#pragma once

#include <cstddef>
#include <cstdint>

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
void scale_screen_colours(int width, int height, const uint32_t colours[16], uint32_t* out, size_t pitch);
