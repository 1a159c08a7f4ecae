// The emulated EGA screen and the drawing operations on it, shared by every
// back end so that the window, the terminal and the tests show the same pixels.
#include "display/screen/screen.h"

#include <cstring>

#include "display/display.h"
#include "display/screen/line.h"

uint8_t screen_pixels[screen_height][screen_width];
static uint32_t changes;

static const uint8_t font_8x14[][glyph_height] = {
#include "display/screen/font_8x14.inc"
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

void line_to(int16_t x, int16_t y)
{
    const int x0 = pen_x;
    const int y0 = pen_y;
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

    trace_line(x0, y0, x1, y1, plot);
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
