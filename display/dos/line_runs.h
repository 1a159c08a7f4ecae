// The lines the viewer draws, cut into the runs an EGA writes fastest: a row
// (a byte, eight pixels, at a time), a column (one bit mask for all of it),
// and for any other line its pixels one by one. The pixels are exactly
// trace_line's, clipped to the screen; the cut and the clipping are decided
// once a line, so the writers never check a bound.
#pragma once

#include "display/screen/line.h"
#include "display/screen/screen.h"

// A line one column across and `rise` rows apart: the rows of its first
// column (the first half, rounded down); the rest are in the second.
inline unsigned first_column_rows(unsigned rise)
{
    return (rise + 1) / 2;
}

// row(y, left, right): pixels left..right of row y, left <= right.
// column(x, top, count): count pixels of column x from row top down.
// pixel(x, y): one pixel.
template <typename Row, typename Column, typename Pixel>
void line_runs(int x0, int y0, int x1, int y1, Row row, Column column, Pixel pixel)
{
    if (y0 == y1) {
        if (y0 < 0 || y0 >= screen_height) {
            return;
        }
        int left = x0 < x1 ? x0 : x1;
        int right = x0 < x1 ? x1 : x0;
        left = left < 0 ? 0 : left;
        right = right >= screen_width ? screen_width - 1 : right;
        if (left <= right) {
            row(y0, left, right);
        }
        return;
    }
    const auto on_screen = [](int x, int y) { return x >= 0 && x < screen_width && y >= 0 && y < screen_height; };
    if (!on_screen(x0, y0) || !on_screen(x1, y1)) {
        trace_line(x0, y0, x1, y1, [&](int x, int y) {
            if (on_screen(x, y)) {
                pixel(x, y);
            }
        });
        return;
    }
    // Every pixel of the line lies in the box of its ends, on the screen.
    const int rise = y1 > y0 ? y1 - y0 : y0 - y1;
    if (x0 == x1) {
        column(x0, y0 < y1 ? y0 : y1, rise + 1);
        return;
    }
    // One column across, as each segment of a waveform is.
    if (x1 - x0 == 1 || x0 - x1 == 1) {
        const int first = static_cast<int>(first_column_rows(static_cast<unsigned>(rise)));
        if (y0 < y1) {
            column(x0, y0, first);
            column(x1, y0 + first, rise + 1 - first);
        } else {
            column(x0, y0 - first + 1, first);
            column(x1, y1, rise + 1 - first);
        }
        return;
    }
    trace_line(x0, y0, x1, y1, pixel);
}
