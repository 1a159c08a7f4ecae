// The one line every screen draws, so that the emulated screen and the DOS
// planes get the same pixels: Bresenham's integer line, both end points
// included, each pixel handed to plot(x, y) in the order drawn.
#pragma once

template <typename Plot>
void trace_line(int x0, int y0, int x1, int y1, Plot plot)
{
    const int dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int dy = y1 > y0 ? y0 - y1 : y1 - y0;  // negative or zero
    const int step_x = x0 < x1 ? 1 : -1;
    const int step_y = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
        plot(x0, y0);
        if (x0 == x1 && y0 == y1) {
            break;
        }
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += step_x;
        }
        if (twice <= dx) {
            error += dx;
            y0 += step_y;
        }
    }
}
