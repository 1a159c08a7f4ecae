// The terminal picture encoders on small pictures, byte for byte, and the
// scaling that feeds them.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/picture_encode.h"
#include "display/screen.h"
#include "tests/page_geometry.h"

namespace {

const std::string ega_sixel_palette =
    "#0;2;0;0;0#1;2;0;0;67#2;2;0;67;0#3;2;0;67;67#4;2;67;0;0#5;2;67;0;67#6;2;67;33;0#7;2;67;67;67"
    "#8;2;33;33;33#9;2;33;33;100#10;2;33;100;33#11;2;33;100;100#12;2;100;33;33#13;2;100;33;100"
    "#14;2;100;100;33#15;2;100;100;100";

TEST(Sixel, TwoColoursSixRows)
{
    // Column 0 green, the rest black: one band, two colours.
    std::vector<uint8_t> pixels(4 * 6, 0);
    for (int y = 0; y < 6; ++y) pixels[static_cast<size_t>(y) * 4] = 2;
    std::string out;
    encode_sixel(pixels.data(), 4, 6, &out);
    EXPECT_EQ(out, "\x1bP0;1;0q\"1;1;4;6" + ega_sixel_palette + "#0?~~~$#2~\x1b\\");
}

TEST(Sixel, BandsRunsAndPartialLastBand)
{
    // 8 rows: two bands, the second only 2 rows high; a run of 5 is compressed.
    std::vector<uint8_t> pixels(5 * 8, 4);
    pixels[0] = 7;  // top-left pixel grey
    std::string out;
    encode_sixel(pixels.data(), 5, 8, &out);
    // Band 1: red everywhere but bit 0 of column 0; grey only there.
    // Band 2: rows 6 and 7 red: bits 0 and 1, sixel '?' + 3 = 'B'.
    EXPECT_EQ(out, "\x1bP0;1;0q\"1;1;5;8" + ega_sixel_palette + "#4}!4~$#7@-#4!5B\x1b\\");
}

std::string from_base64(const std::string& text)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') break;
        group = group << 6 | static_cast<uint32_t>(std::strchr(digits, c) - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>(group >> bits));
        }
    }
    return bytes;
}

// A PNG read back by libpng as RGB; empty when it is no PNG.
std::vector<uint8_t> png_rgb(const std::string& png, int* width, int* height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        return {};
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgb;
}

void expect_ega_rgb(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& rgb)
{
    ASSERT_EQ(rgb.size(), pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t c = ega_palette[pixels[i]];
        ASSERT_EQ(rgb[i * 3], c >> 16) << i;
        ASSERT_EQ(rgb[i * 3 + 1], (c >> 8) & 0xff) << i;
        ASSERT_EQ(rgb[i * 3 + 2], c & 0xff) << i;
    }
}

TEST(Png, FourBitPaletteOfTheEgaColoursExact)
{
    // Every colour, on odd sizes (a row ends inside a byte).
    for (const auto& size : {std::pair<int, int>{1, 1}, {17, 3}, {640, 350}}) {
        const int w = size.first;
        const int h = size.second;
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / 5) % 16);
        std::string png = "kept";
        ASSERT_TRUE(encode_png(pixels.data(), w, h, &png));
        ASSERT_EQ(png.substr(0, 4), "kept");  // appended
        png.erase(0, 4);
        // IHDR: bit depth 4, colour type 3 (palette); the palette has 16 entries.
        ASSERT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(png[24], 4) << w << "x" << h;
        EXPECT_EQ(png[25], 3);
        const size_t plte = png.find("PLTE");
        ASSERT_NE(plte, std::string::npos);
        EXPECT_EQ(static_cast<uint8_t>(png[plte - 1]), 48u);  // 16 entries of 3 bytes
        int rw = 0;
        int rh = 0;
        const std::vector<uint8_t> rgb = png_rgb(png, &rw, &rh);
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        expect_ega_rgb(pixels, rgb);
    }
}

TEST(Kitty, PngInChunksOf4096UnderItsId)
{
    std::vector<uint8_t> pixels(300 * 200);
    unsigned seed = 3;
    for (uint8_t& p : pixels) {
        seed = seed * 1103515245u + 12345u;
        p = static_cast<uint8_t>((seed >> 16) & 15);  // noise: a PNG of several chunks
    }
    std::string out;
    encode_kitty(pixels.data(), 300, 200, 2, &out);
    ASSERT_EQ(out.rfind("\x1b_Ga=T,f=100,i=2,C=1,q=2,m=1;", 0), 0u);
    std::string payload;
    size_t chunks = 0;
    bool last = false;
    for (size_t pos = 0; pos < out.size();) {
        ASSERT_EQ(out.compare(pos, 3, "\x1b_G"), 0) << pos;
        const size_t start = out.find(';', pos) + 1;
        const size_t end = out.find("\x1b\\", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 4096u);
        last = out.compare(start - 4, 4, "m=0;") == 0;
        payload += out.substr(start, end - start);
        ++chunks;
        pos = end + 2;
    }
    EXPECT_GT(chunks, 2u);
    EXPECT_TRUE(last) << "the last chunk says m=0";
    int w = 0;
    int h = 0;
    expect_ega_rgb(pixels, png_rgb(from_base64(payload), &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
}

TEST(Kitty, DeleteByIdWithItsData)
{
    std::string out;
    append_kitty_delete(1, &out);
    EXPECT_EQ(out, "\x1b_Ga=d,d=I,i=1,q=2\x1b\\");
}

TEST(Scaling, NearestPixelCentres)
{
    std::vector<uint8_t> screen(static_cast<size_t>(screen_width) * screen_height);
    for (size_t i = 0; i < screen.size(); ++i) {
        screen[i] = static_cast<uint8_t>((i % screen_width + i / screen_width) % 16);
    }
    std::vector<uint8_t> same(screen.size());
    scale_screen(screen.data(), screen_width, screen_height, same.data());
    EXPECT_EQ(same, screen);
    // Doubled: every source pixel becomes a 2 x 2 block.
    std::vector<uint8_t> doubled(screen.size() * 4);
    scale_screen(screen.data(), 1280, 700, doubled.data());
    for (int y = 0; y < 700; ++y) {
        for (int x = 0; x < 1280; ++x) {
            ASSERT_EQ(doubled[static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)],
                      screen[static_cast<size_t>(y / 2) * screen_width + static_cast<size_t>(x / 2)]);
        }
    }
    // Any size: each target pixel takes the source pixel under its centre.
    const int w = 1001;
    const int h = 703;
    std::vector<uint8_t> odd(static_cast<size_t>(w) * h);
    scale_screen(screen.data(), w, h, odd.data());
    for (int x = 0; x < screen_width; ++x) {
        const int tx = static_cast<int>((x + 0.5) * w / screen_width);
        const int ty = static_cast<int>((100 + 0.5) * h / screen_height);
        ASSERT_EQ(odd[static_cast<size_t>(ty) * w + static_cast<size_t>(tx)],
                  screen[100 * screen_width + static_cast<size_t>(x)]) << x;
    }
}

// A page as the viewer draws it: three strips, lines and a wave, noisy or
// a slow sine that leaves most of the centre lines in view.
std::vector<uint8_t> drawn_page(bool noisy = true)
{
    clear_screen(0);
    unsigned seed = 7;
    for (const int centre : strip_centres) {
        const auto c = static_cast<int16_t>(centre);
        for (const int16_t y : {c, static_cast<int16_t>(c - guide_distance), static_cast<int16_t>(c + guide_distance)}) {
            set_colour(y == c ? centre_colour : guide_colour);
            move_to(0, y);
            line_to(640, y);
        }
        set_colour(wave_colour);
        move_to(0, c);
        for (int16_t x = 0; x < samples_per_strip; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int v = noisy ? static_cast<int>((seed >> 16) & 255)
                                : 128 + static_cast<int>(100 * std::sin(x / 40.0));
            line_to(x, static_cast<int16_t>(c + expected_offset(v)));
        }
    }
    return std::vector<uint8_t>(&screen_pixels[0][0], &screen_pixels[0][0] + screen_width * screen_height);
}

TEST(Scaling, ReducedPicturesKeepEveryLine)
{
    const std::vector<uint8_t> screen = drawn_page();
    for (const auto& size : {std::pair<int, int>{504, 378}, {512, 384}, {320, 240}, {160, 120}}) {
        const int w = size.first;
        const int h = size.second;
        std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
        scale_screen(screen.data(), w, h, out.data());
        auto at = [&](int x, int y) { return out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; };
        // Something lit in the target rows that a screen row falls on.
        auto lit_near = [&](int x, int source_row) {
            const int first = source_row * h / screen_height;
            const int last = ((source_row + 1) * h + screen_height - 1) / screen_height;
            for (int y = first; y <= last && y < h; ++y) {
                if (at(x, y) != 0) return true;
            }
            return false;
        };
        for (int strip = 0; strip < 3; ++strip) {
            const int centre = strip_centres[strip];
            const int upper = centre - guide_distance;
            const int lower = (centre + guide_distance) * h / screen_height + 1;
            for (int x = 0; x < w; ++x) {
                for (const int row : {centre, centre - guide_distance, centre + guide_distance}) {
                    EXPECT_TRUE(lit_near(x, row)) << w << "x" << h << " strip " << strip << " column " << x
                                                  << " screen row " << row;
                }
            }
            // The wave stays joined: green in every column, and each column's
            // green touches the next one's.
            int last_low = -1;
            int last_high = -1;
            for (int x = 0; x < w; ++x) {
                int low = h;
                int high = -1;
                for (int y = upper * h / screen_height; y <= lower && y < h; ++y) {
                    if (at(x, y) == 2) {
                        low = std::min(low, y);
                        high = std::max(high, y);
                    }
                }
                ASSERT_GE(high, 0) << w << "x" << h << " strip " << strip << ": no wave in column " << x;
                if (last_high >= 0) {
                    EXPECT_TRUE(low <= last_high + 1 && high >= last_low - 1)
                        << w << "x" << h << " strip " << strip << ": wave broken at column " << x;
                }
                last_low = low;
                last_high = high;
            }
        }
    }
}

TEST(HalfBlocks, EgaColoursAsAnsiColoursInSixteen)
{
    // Two cells: red over green, and grey over grey (a space on grey).
    const uint8_t halves[] = {4, 7, 2, 7};
    std::string out;
    encode_half_blocks(halves, 2, 1, 3, colours_16, &out);
    EXPECT_EQ(out, "\x1b[1;3H\x1b[31;42m\xe2\x96\x80\x1b[31;47m \x1b[0m");
    // A whole page uses only the plain codes of red, green, grey and black.
    const std::vector<uint8_t> screen = drawn_page(false);
    std::vector<uint8_t> page(80 * 50);
    scale_screen(screen.data(), 80, 50, page.data());
    std::string frame;
    encode_half_blocks(page.data(), 80, 25, 1, colours_16, &frame);
    for (const char* code : {"[31;", "[32;", "[37;", ";40m"}) {
        EXPECT_NE(frame.find(code), std::string::npos) << code;
    }
    for (const char* bright : {"91", "92", "97", "101", "102", "107"}) {
        EXPECT_EQ(frame.find(std::string(";") + bright + "m"), std::string::npos) << bright;
        EXPECT_EQ(frame.find(std::string("[") + bright + ";"), std::string::npos) << bright;
    }
}

TEST(HalfBlocks, TrueColourAndTheNearestOf256)
{
    const uint8_t halves[] = {2, 0};
    std::string out;
    encode_half_blocks(halves, 1, 1, 1, colours_truecolour, &out);
    EXPECT_EQ(out, "\x1b[1;1H\x1b[38;2;0;170;0;48;2;0;0;0m\xe2\x96\x80\x1b[0m");
    out.clear();
    encode_half_blocks(halves, 1, 1, 1, colours_256, &out);
    // 00AA00 is nearest to cube level (0, 175, 0): 16 + 36 * 0 + 6 * 3 + 0 = 34.
    EXPECT_EQ(out, "\x1b[1;1H\x1b[38;5;34;48;5;16m\xe2\x96\x80\x1b[0m");
}

}  // namespace

namespace {

TEST(Passthrough, OneWrappingWithEveryEscapeDoubled)
{
    const struct {
        std::string sequences;
        std::string wrapped;
    } table[] = {
        {"", "\x1bPtmux;\x1b\\"},
        {"\x1b[c", "\x1bPtmux;\x1b\x1b[c\x1b\\"},
        // The inner string terminator too: tmux ends its passthrough at the
        // first ESC \ that is not doubled.
        {"\x1b_Ga=d\x1b\\", "\x1bPtmux;\x1b\x1b_Ga=d\x1b\x1b\\\x1b\\"},
        {"\x1b\x1b", "\x1bPtmux;\x1b\x1b\x1b\x1b\x1b\\"},
    };
    for (const auto& t : table) {
        std::string out = "before";
        append_passthrough(t.sequences, &out);
        EXPECT_EQ(out, "before" + t.wrapped);
    }
}

}  // namespace
