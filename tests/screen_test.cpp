// The emulated screen: line rasterising, clipping, clearing and text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/screen/scale.h"
#include "display/screen/screen.h"
#include "display/screen/window_size.h"

namespace {

using point_set = std::set<std::pair<int, int>>;

point_set lit_pixels()
{
    point_set lit;
    for (int y = 0; y < screen_height; ++y) {
        for (int x = 0; x < screen_width; ++x) {
            if (screen_pixels[y][x] != 0) {
                lit.insert({x, y});
            }
        }
    }
    return lit;
}

point_set draw(int x0, int y0, int x1, int y1)
{
    screen_reset();
    set_colour(9);
    move_to(static_cast<int16_t>(x0), static_cast<int16_t>(y0));
    line_to(static_cast<int16_t>(x1), static_cast<int16_t>(y1));
    return lit_pixels();
}

TEST(Lines, ExactPixelsIncludingBothEnds)
{
    const struct {
        int x0, y0, x1, y1;
        point_set pixels;
    } table[] = {
        {5, 5, 5, 5, {{5, 5}}},
        {2, 3, 5, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        {5, 3, 2, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        {7, 1, 7, 4, {{7, 1}, {7, 2}, {7, 3}, {7, 4}}},
        {7, 4, 7, 1, {{7, 1}, {7, 2}, {7, 3}, {7, 4}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {0, 0, 6, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {1, 3, 0, 0, {{1, 3}, {1, 2}, {0, 1}, {0, 0}}},
    };
    for (const auto& row : table) {
        EXPECT_EQ(draw(row.x0, row.y0, row.x1, row.y1), row.pixels)
            << row.x0 << "," << row.y0 << " to " << row.x1 << "," << row.y1;
    }
}

TEST(Lines, EveryPixelLiesOnTheIdealLine)
{
    // One pixel per step along the longer axis, never more than half a pixel
    // from the exact line: no gaps in a waveform, no stray pixels.
    for (int dx = -12; dx <= 12; ++dx) {
        for (int dy = -50; dy <= 50; ++dy) {
            const point_set lit = draw(100, 100, 100 + dx, 100 + dy);
            const int steps = std::max(std::abs(dx), std::abs(dy));
            ASSERT_EQ(lit.size(), static_cast<size_t>(steps + 1)) << dx << "," << dy;
            ASSERT_EQ(lit.count({100, 100}) + lit.count({100 + dx, 100 + dy}), 2u);
            for (const auto& p : lit) {
                const double t = steps == 0 ? 0.0
                                 : std::abs(dx) >= std::abs(dy) ? (p.first - 100) / double(dx)
                                                                 : (p.second - 100) / double(dy);
                ASSERT_GE(t, 0.0);
                ASSERT_LE(t, 1.0);
                ASSERT_LE(std::abs(100 + t * dx - p.first), 0.5) << dx << "," << dy;
                ASSERT_LE(std::abs(100 + t * dy - p.second), 0.5) << dx << "," << dy;
            }
        }
    }
}

TEST(Lines, ClippedAtTheEdgesWithoutWrapping)
{
    // To x = 640 the line stops at 639; nothing lands at the start of the next row.
    point_set lit = draw(0, 45, 640, 45);
    EXPECT_EQ(lit.size(), 640u);
    EXPECT_EQ(screen_pixels[46][0], 0);
    EXPECT_EQ(lit.count({639, 45}), 1u);

    lit = draw(-100, 349, 700, 349);
    EXPECT_EQ(lit.size(), 640u);
    EXPECT_EQ(lit.begin()->first, 0);

    lit = draw(630, 10, 650, 30);  // diagonal off the right edge
    EXPECT_EQ(lit.size(), 10u);
    EXPECT_EQ(lit.count({639, 19}), 1u);

    lit = draw(5, -10, 5, 400);
    EXPECT_EQ(lit.size(), 350u);

    EXPECT_TRUE(draw(-5, 400, -5, 500).empty());
    EXPECT_TRUE(draw(700, 10, 800, 10).empty());
    EXPECT_TRUE(draw(10, -1, 20, -1).empty());
    EXPECT_TRUE(draw(10, 350, 20, 350).empty());
}

TEST(Lines, PositionMovesToTheEndEvenOffScreen)
{
    screen_reset();
    set_colour(3);
    move_to(100, 10);
    line_to(640, 10);   // the pen is now at (640, 10), off the screen
    line_to(640, 20);   // a vertical line entirely off the screen
    line_to(630, 20);   // back on: the span 630..639 of row 20
    point_set expected;
    for (int x = 100; x < 640; ++x) expected.insert({x, 10});
    for (int x = 630; x < 640; ++x) expected.insert({x, 20});
    EXPECT_EQ(lit_pixels(), expected);
    EXPECT_EQ(screen_pixels[20][630], 3);
}

TEST(Lines, ColourAndMoveDoNotDraw)
{
    screen_reset();
    move_to(3, 3);
    set_colour(12);
    move_to(4, 4);
    EXPECT_TRUE(lit_pixels().empty());
    line_to(4, 4);
    EXPECT_EQ(screen_pixels[4][4], 12);
    set_colour(16 + 5);  // only the 16 palette entries exist
    line_to(5, 4);
    EXPECT_EQ(screen_pixels[4][5], 5);
}

TEST(Screen, ClearMakesEveryPixelBlack)
{
    std::memset(screen_pixels, 9, sizeof screen_pixels);
    clear_screen(0);
    EXPECT_TRUE(lit_pixels().empty());
}

TEST(Screen, PaletteIsTheEgaDefault)
{
    // The EGA's default palette from its rule, not a copy of a table: bits 0
    // to 2 of an index give blue, green and red at two thirds, bit 3 adds a
    // third to every channel; colour 6 is brown, its green halved.
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t bright = (i & 8) != 0 ? 0x55 : 0;
        const uint32_t red = ((i & 4) != 0 ? 0xAA : 0) + bright;
        uint32_t green = ((i & 2) != 0 ? 0xAA : 0) + bright;
        const uint32_t blue = ((i & 1) != 0 ? 0xAA : 0) + bright;
        if (i == 6) {
            green = 0x55;
        }
        EXPECT_EQ(ega_palette[i], red << 16 | green << 8 | blue) << i;
    }
}

TEST(Text, CellsFromTheTopLeftGreyOnBlack)
{
    screen_reset();
    std::memset(screen_pixels, 4, sizeof screen_pixels);
    screen_reset();
    std::memset(screen_pixels, 4, sizeof screen_pixels);  // text is drawn over whatever is there
    screen_write_text("Hi\nA");
    const uint8_t* h = glyph_rows('H');
    const uint8_t* a = glyph_rows('A');
    for (int y = 0; y < 14; ++y) {
        for (int b = 0; b < 8; ++b) {
            const int bit = 0x80 >> b;
            EXPECT_EQ(screen_pixels[y][b], (h[y] & bit) ? 7 : 0);
            EXPECT_EQ(screen_pixels[14 + y][b], (a[y] & bit) ? 7 : 0);
        }
    }
    EXPECT_EQ(screen_pixels[0][16], 4);   // after "Hi" nothing was touched
    EXPECT_EQ(screen_pixels[14][8], 4);   // the line feed went back to column 0
    // The glyphs are real: 'H' and 'A' differ and are not blank.
    EXPECT_NE(std::memcmp(h, a, 14), 0);
    EXPECT_NE(std::memcmp(h, glyph_rows(' '), 14), 0);
}

TEST(Text, WrapsAtEightyColumnsAndScrollsAtTheBottom)
{
    screen_reset();
    std::string line(81, 'X');
    screen_write_text(line.c_str());
    EXPECT_NE(screen_pixels[14 + 5][3] | screen_pixels[14 + 6][3] | screen_pixels[14 + 7][3], 0);
    screen_reset();
    for (int i = 0; i < 25; ++i) {
        screen_write_text(i == 0 ? "A\n" : "\n");
    }
    // 25 line feeds scrolled the first row of text off the top.
    EXPECT_TRUE(lit_pixels().empty());
}

}  // namespace

TEST(WindowStartSize, ByTheDesktopsUsableArea)
{
    struct {
        int usable_width, usable_height, width, height;
    } cases[] = {
        {1920, 1040, 1280, 960}, {1280, 960, 1280, 960}, {1279, 1000, 640, 480}, {1366, 728, 640, 480},
        {640, 480, 640, 480},    {639, 480, 639, 479},   {800, 400, 533, 399},   {3, 3, 640, 480},
    };
    for (const auto& c : cases) {
        int width = 0, height = 0;
        window_start_size(c.usable_width, c.usable_height, &width, &height);
        EXPECT_EQ(width, c.width) << c.usable_width << " x " << c.usable_height;
        EXPECT_EQ(height, c.height) << c.usable_width << " x " << c.usable_height;
    }
}
