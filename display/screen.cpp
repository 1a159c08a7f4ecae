// The emulated EGA screen and the drawing operations on it, shared by every
// back end so that the window, the terminal and the tests show the same pixels.
#include "screen.h"

#include <cstring>
#include <vector>

#include "display.h"

uint8_t screen_pixels[screen_height][screen_width];
static uint32_t changes;

const uint32_t ega_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

static const uint8_t font_8x14[][glyph_height] = {
#include "font_8x14.inc"
};
static const uint8_t blank_glyph[glyph_height] = {};

// The pen is kept in int so that positions off the screen, which the viewer
// does reach (x = 640), are kept exactly.
static int pen_x;
static int pen_y;
static uint8_t pen_colour = 15;
static int text_column;
static int text_row;

const uint8_t* glyph_rows(unsigned char c)
{
    if (c < 32 || c > 126) {
        return blank_glyph;
    }
    return font_8x14[c - 32];
}

uint32_t screen_version()
{
    return changes;
}

pixel_box box_4_3_px(int width_px, int height_px)
{
    pixel_box box;
    box.width = width_px < height_px * 4 / 3 ? width_px : height_px * 4 / 3;
    box.height = box.width * 3 / 4;
    box.x = (width_px - box.width) / 2;
    box.y = (height_px - box.height) / 2;
    return box;
}

void screen_reset()
{
    std::memset(screen_pixels, 0, sizeof screen_pixels);
    ++changes;
    text_column = 0;
    text_row = 0;
}

void set_colour(int16_t colour)
{
    pen_colour = static_cast<uint8_t>(colour & 15);
}

void move_to(int16_t x, int16_t y)
{
    pen_x = x;
    pen_y = y;
}

static void plot(int x, int y)
{
    if (x >= 0 && x < screen_width && y >= 0 && y < screen_height) {
        screen_pixels[y][x] = pen_colour;
    }
}

// Bresenham's integer line, both end points included.
void line_to(int16_t x, int16_t y)
{
    int x0 = pen_x;
    int y0 = pen_y;
    const int x1 = x;
    const int y1 = y;
    pen_x = x1;
    pen_y = y1;
    ++changes;

    if (y0 == y1 && y0 >= 0 && y0 < screen_height) {
        // Horizontal lines are most of a page's pixels: fill the clipped span.
        int left = x0 < x1 ? x0 : x1;
        int right = x0 < x1 ? x1 : x0;
        if (left < 0) left = 0;
        if (right >= screen_width) right = screen_width - 1;
        if (left <= right) {
            std::memset(&screen_pixels[y0][left], pen_colour, static_cast<size_t>(right - left + 1));
        }
        return;
    }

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

void clear_screen(int16_t area)
{
    (void)area;  // the only area there is: the whole screen
    screen_reset();
}

static void scroll_text_up()
{
    const size_t keep = sizeof screen_pixels - glyph_height * screen_width;
    std::memmove(screen_pixels, screen_pixels[glyph_height], keep);
    std::memset(screen_pixels[screen_height - glyph_height], 0, glyph_height * screen_width);
}

// Like the BIOS teletype in a graphics mode: each character fills its whole
// 8 x 14 cell, glyph in colour 7 on colour 0; a line feed starts a new line.
void screen_write_text(const char* text)
{
    constexpr int columns = screen_width / glyph_width;
    constexpr int rows = screen_height / glyph_height;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            text_column = 0;
            ++text_row;
        } else if (c == '\r') {
            text_column = 0;
        } else {
            if (text_column == columns) {
                text_column = 0;
                ++text_row;
            }
            if (text_row == rows) {
                scroll_text_up();
                text_row = rows - 1;
            }
            const uint8_t* glyph = glyph_rows(c);
            for (int r = 0; r < glyph_height; ++r) {
                uint8_t* row = &screen_pixels[text_row * glyph_height + r][text_column * glyph_width];
                for (int b = 0; b < glyph_width; ++b) {
                    row[b] = (glyph[r] & (0x80 >> b)) ? text_colour : 0;
                }
            }
            ++text_column;
        }
        if (text_row == rows) {
            scroll_text_up();
            text_row = rows - 1;
        }
    }
    ++changes;
}

namespace {

// Which colour stands for an area where several meet: the waveform, drawn
// last on every strip, before the centre line, before the guide lines and
// text, before anything else; black only where nothing is lit.
int priority(uint8_t colour)
{
    switch (colour & 15) {
    case 0:
        return 0;
    case 2:
        return 4;
    case 4:
        return 3;
    case 7:
        return 2;
    default:
        return 1;
    }
}

// The source span [first, end) of each target index along one axis: the
// pixel under the target's centre when enlarging, else the target's whole
// share, so that the shares cover the source without a gap.
void spans(int source, int target, std::vector<int>* first, std::vector<int>* end)
{
    first->resize(static_cast<size_t>(target));
    end->resize(static_cast<size_t>(target));
    for (int i = 0; i < target; ++i) {
        int a;
        int b;
        if (target >= source) {
            a = static_cast<int>((2L * i + 1) * source / (2L * target));
            b = a + 1;
        } else {
            a = static_cast<int>(static_cast<long>(i) * source / target);
            b = static_cast<int>(static_cast<long>(i + 1) * source / target);
            if (b <= a) b = a + 1;
        }
        (*first)[static_cast<size_t>(i)] = a;
        (*end)[static_cast<size_t>(i)] = b;
    }
}

}  // namespace

void scale_screen(const uint8_t* screen, int width, int height, uint8_t* out)
{
    static std::vector<int> x_first, x_end, y_first, y_end;
    spans(screen_width, width, &x_first, &x_end);
    spans(screen_height, height, &y_first, &y_end);
    for (int y = 0; y < height; ++y) {
        const int y0 = y_first[static_cast<size_t>(y)];
        const int y1 = y_end[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const int x0 = x_first[static_cast<size_t>(x)];
            const int x1 = x_end[static_cast<size_t>(x)];
            uint8_t best = screen[y0 * screen_width + x0];
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    const uint8_t c = screen[sy * screen_width + sx];
                    if (priority(c) > priority(best)) {
                        best = c;
                    }
                }
            }
            out[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = best;
        }
    }
}

void expand_screen(int width, int height, const uint32_t colours[16], uint32_t* out, size_t pitch)
{
    if (width < screen_width || height < screen_height) {
        static std::vector<uint8_t> reduced;
        reduced.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        scale_screen(&screen_pixels[0][0], width, height, reduced.data());
        for (int y = 0; y < height; ++y) {
            const uint8_t* from = &reduced[static_cast<size_t>(y) * static_cast<size_t>(width)];
            uint32_t* row = out + static_cast<size_t>(y) * pitch;
            for (int x = 0; x < width; ++x) row[x] = colours[from[x] & 15];
        }
        return;
    }
    // Enlarged: each screen row is expanded once and repeated for the rows
    // of the box that show it.
    static std::vector<int> column, column_end, source_row, source_row_end;
    spans(screen_width, width, &column, &column_end);
    spans(screen_height, height, &source_row, &source_row_end);
    int previous = -1;
    for (int y = 0; y < height; ++y) {
        uint32_t* row = out + static_cast<size_t>(y) * pitch;
        const int source = source_row[static_cast<size_t>(y)];
        if (source == previous) {
            std::memcpy(row, row - pitch, static_cast<size_t>(width) * sizeof(uint32_t));
            continue;
        }
        const uint8_t* pixels = screen_pixels[source];
        for (int x = 0; x < width; ++x) row[x] = colours[pixels[column[static_cast<size_t>(x)]] & 15];
        previous = source;
    }
}
