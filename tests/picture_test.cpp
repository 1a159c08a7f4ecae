// The terminal picture encoders on small pictures, byte for byte, and the
// scaling that feeds them.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/terminal/formats.h"
#include "display/screen/png.h"
#include "display/screen/scale.h"
#include "display/screen/screen.h"
#include "tests/page_geometry.h"

namespace {

// A sixel image read back as a terminal reads it: the colour registers it
// defines (as 8-bit channels), and the register that last painted each pixel
// (-1 where none did). Anything outside the grammar, and any pixel painted
// beyond the raster size it declares, fails the test.
struct sixel_image {
    int width = 0;
    int height = 0;
    // Set when the second DCS parameter is 1. Pixels that no sixel paints then keep what was on
    // the screen before; otherwise expect_sixel_shows counts them as register 0.
    bool keeps_background = false;
    uint32_t registers[256] = {};
    // Kept apart from the colours because black is stored as 0, the same value an undefined
    // register holds.
    bool defined[256] = {};
    std::vector<int> pixels;
};

// Reads the decimal digits at *pos and leaves *pos on the first character after them. With no
// digit there it records a failure and returns 0, so parsing goes on.
int sixel_number(const std::string& s, size_t* pos)
{
    int n = 0;
    bool any = false;
    while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9') {
        n = n * 10 + (s[*pos] - '0');
        ++*pos;
        any = true;
    }
    EXPECT_TRUE(any) << "a number expected at " << *pos;
    return n;
}

// Steps over c if it comes next and otherwise leaves *pos alone. That lets read_sixel use it both
// for required characters, inside EXPECT_TRUE, and to ask whether an optional part follows.
bool sixel_skip(const std::string& s, size_t* pos, char c)
{
    if (*pos < s.size() && s[*pos] == c) {
        ++*pos;
        return true;
    }
    return false;
}

// Makes one pass: the DCS parameters, the raster size, then the data, where colour, x and band
// hold the register in use, the next column and the top row of the current band. Failures are
// recorded with EXPECT and ADD_FAILURE because ASSERT cannot be used in a function that returns a
// value; the caller gets whatever was read so far.
sixel_image read_sixel(const std::string& s)
{
    sixel_image image;
    size_t pos = 0;
    EXPECT_EQ(s.compare(0, 2, "\x1bP"), 0) << "no DCS";
    pos = 2;
    int params[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        params[i] = sixel_number(s, &pos);
        if (i < 2) {
            EXPECT_TRUE(sixel_skip(s, &pos, ';'));
        }
    }
    image.keeps_background = params[1] == 1;
    EXPECT_TRUE(sixel_skip(s, &pos, 'q'));
    EXPECT_TRUE(sixel_skip(s, &pos, '"')) << "no raster attributes";
    int raster[4];
    for (int i = 0; i < 4; ++i) {
        raster[i] = sixel_number(s, &pos);
        if (i < 3) {
            EXPECT_TRUE(sixel_skip(s, &pos, ';'));
        }
    }
    EXPECT_EQ(raster[0], 1) << "square pixels";
    EXPECT_EQ(raster[1], 1);
    image.width = raster[2];
    image.height = raster[3];
    // Sized from the declared raster before any data is read, since the loop below writes into it
    // by position.
    image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), -1);
    int colour = 0;
    int x = 0;
    int band = 0;
    while (pos < s.size()) {
        const char c = s[pos];
        // An escape in the data can only begin the terminator. Comparing the whole rest of the
        // string also rejects bytes left over after it.
        if (c == '\x1b') {
            EXPECT_EQ(s.substr(pos), "\x1b\\") << "the string ends with ST";
            return image;
        }
        ++pos;
        int repeat = 1;
        if (c == '#') {
            colour = sixel_number(s, &pos);
            // A register number alone selects that register; followed by ";2;r;g;b" it defines the
            // register as well. Either way it becomes the current colour.
            if (sixel_skip(s, &pos, ';')) {
                EXPECT_EQ(sixel_number(s, &pos), 2) << "RGB";
                int channel[3];
                for (int& v : channel) {
                    EXPECT_TRUE(sixel_skip(s, &pos, ';'));
                    v = sixel_number(s, &pos);
                    EXPECT_LE(v, 100);
                }
                // Percent to 8 bits, rounded to nearest: 67 gives (67 * 255 + 50) / 100 = 171, and
                // 33 gives 84.
                image.registers[colour] = static_cast<uint32_t>((channel[0] * 255 + 50) / 100) << 16 |
                                          static_cast<uint32_t>((channel[1] * 255 + 50) / 100) << 8 |
                                          static_cast<uint32_t>((channel[2] * 255 + 50) / 100);
                image.defined[colour] = true;
            }
            continue;
        }
        // Back to the left edge of the same six rows, so that another colour can be laid over
        // them.
        if (c == '$') {
            x = 0;
            continue;
        }
        if (c == '-') {
            x = 0;
            band += 6;
            continue;
        }
        char sixel = c;
        // A repeat count comes before the sixel it applies to, so the character to draw is read
        // after the number.
        if (c == '!') {
            repeat = sixel_number(s, &pos);
            sixel = s[pos++];
        }
        EXPECT_TRUE(sixel >= '?' && sixel <= '~') << "not a sixel at " << pos;
        EXPECT_TRUE(image.defined[colour]) << "register " << colour << " used before it is defined";
        // Six bits, the lowest being the top row of the band: '@' gives 1, the top pixel alone,
        // and '~' gives 63, all six.
        const int bits = sixel - '?';
        for (int i = 0; i < repeat; ++i, ++x) {
            for (int b = 0; b < 6; ++b) {
                // A clear bit leaves the pixel as it is, so one colour's pass does not erase
                // another's. It also lets the last band reach below the raster as long as nothing
                // is painted there.
                if ((bits >> b & 1) == 0) continue;
                const int y = band + b;
                // Checked before the write, which would otherwise land in the next row or past the
                // end of the vector.
                if (x >= image.width || y >= image.height) {
                    ADD_FAILURE() << "painted outside the raster at " << x << "," << y;
                    return image;
                }
                image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)] =
                    colour;
            }
        }
    }
    ADD_FAILURE() << "the string never ends";
    return image;
}

// The picture as a terminal with P2 = 1 shows it: every pixel painted, each
// in the EGA colour of the index it came from, as exactly as percents allow.
void expect_sixel_shows(const std::vector<uint8_t>& pixels, int width, int height)
{
    std::string out;
    encode_sixel(pixels.data(), width, height, &out);
    const sixel_image image = read_sixel(out);
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // With P2 = 1 what no sixel paints shows what was there before;
        // otherwise it is colour 0.
        const int r = image.pixels[i] < 0 && !image.keeps_background ? 0 : image.pixels[i];
        // Must stop here on -1, because r is the index into the registers below.
        ASSERT_GE(r, 0) << width << "x" << height << ": pixel " << i % static_cast<size_t>(width) << ","
                        << i / static_cast<size_t>(width) << " never painted";
        // Colours are compared, not register numbers, so the encoder may number its registers as
        // it likes.
        const uint32_t want = ega_palette[pixels[i]];
        const uint32_t got = image.registers[r];
        for (const int shift : {16, 8, 0}) {
            const int a = static_cast<int>(want >> shift & 0xff);
            const int b = static_cast<int>(got >> shift & 0xff);
            // Whole percents cannot hold the palette exactly: 0xAA is 170 but comes back from 67
            // percent as 171, and 0x55 is 85 but comes back from 33 percent as 84.
            ASSERT_LE(std::abs(a - b), 2) << width << "x" << height << ": pixel " << i % static_cast<size_t>(width)
                                          << "," << i / static_cast<size_t>(width) << " is " << std::hex << got
                                          << ", not " << want;
        }
    }
}

TEST(Sixel, ReadBackAsTheTerminalShowsIt)
{
    // One column green on black; a run long enough to be compressed, with a
    // last band only two rows high; all sixteen colours in every band.
    std::vector<uint8_t> column(4 * 6, 0);
    for (int y = 0; y < 6; ++y) column[static_cast<size_t>(y) * 4] = 2;
    expect_sixel_shows(column, 4, 6);
    std::vector<uint8_t> runs(5 * 8, 4);
    runs[0] = 7;
    expect_sixel_shows(runs, 5, 8);
    std::vector<uint8_t> all(37 * 13);
    // Steps of 5 modulo 16 run through all sixteen values in any sixteen neighbours of a row, so a
    // row of 37 has every colour. Thirteen rows make two full bands and a third of one row.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>((i * 5 + i / 37) % 16);
    expect_sixel_shows(all, 37, 13);
    expect_sixel_shows(std::vector<uint8_t>{15}, 1, 1);
}

// Collects six bits a character and emits a byte whenever eight are there. For "TW", 19 and 22
// make 1238 in twelve bits; shifted right by the four left over that is 77, 'M'. Older bits stay
// in the group, but the cast to char drops them. Reading ends at the first '=', so padding in the
// middle of a joined payload would cut the data short.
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
    // libpng's simplified interface wants the structure zeroed and its version set before reading
    // begins.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        return {};
    }
    // Chosen between the two read calls: the header has been read by now, and both PNG_IMAGE_SIZE
    // and the conversion in the final call depend on the format.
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
    // The empty vector that png_rgb returns on failure is caught here, before any indexing. A
    // failed ASSERT leaves this helper but not the test that called it.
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
        // Text already in the string shows that the encoder appends. It is erased again so that
        // the offsets below count from the start of the PNG.
        std::string png = "kept";
        ASSERT_TRUE(encode_png(pixels.data(), w, h, &png));
        ASSERT_EQ(png.substr(0, 4), "kept");  // appended
        png.erase(0, 4);
        // IHDR: bit depth 4, colour type 3 (palette); the palette has 16 entries.
        ASSERT_EQ(png.substr(12, 4), "IHDR");
        // The signature takes 8 bytes, the chunk length 4 and the name 4, so the IHDR data starts
        // at 16. Width and height fill 16 to 23, which puts the depth at 24 and the colour type at
        // 25.
        EXPECT_EQ(png[24], 4) << w << "x" << h;
        EXPECT_EQ(png[25], 3);
        const size_t plte = png.find("PLTE");
        ASSERT_NE(plte, std::string::npos);
        // The byte before a chunk's name is the lowest byte of its big-endian length.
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
        // Taken from bit 16 up because the low bits of this generator repeat after a few steps and
        // would compress well. The fixed seed gives the same picture on every run.
        p = static_cast<uint8_t>((seed >> 16) & 15);  // noise: a PNG of several chunks
    }
    std::string out;
    encode_kitty(pixels.data(), 300, 200, 2, &out);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The m=1 says that more chunks follow.
    ASSERT_EQ(out.rfind("\x1b_Ga=T,f=100,i=2,C=1,q=2,m=1;", 0), 0u);
    std::string payload;
    size_t chunks = 0;
    bool last = false;
    for (size_t pos = 0; pos < out.size();) {
        ASSERT_EQ(out.compare(pos, 3, "\x1b_G"), 0) << pos;
        // The control keys are separated by commas and base64 has no semicolon, so the first one
        // marks the start of the payload.
        const size_t start = out.find(';', pos) + 1;
        const size_t end = out.find("\x1b\\", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 4096u);
        // Overwritten on every pass, so after the loop it tells about the final chunk alone.
        last = out.compare(start - 4, 4, "m=0;") == 0;
        payload += out.substr(start, end - start);
        ++chunks;
        pos = end + 2;
    }
    EXPECT_GT(chunks, 2u);
    EXPECT_TRUE(last) << "the last chunk says m=0";
    int w = 0;
    int h = 0;
    // The payloads are joined before decoding, so the result has to be one continuous base64 text.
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
        // The colour changes by one with every step right or down, so a picture shifted by a
        // single pixel does not match.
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
        // Goes the other way from the scaler, from a source centre to the target pixel that holds
        // it. For x = 100, 100.5 * 1001 / 640 gives 157, whose own centre falls at 100.7, back in
        // source column 100. This works because the target is larger than the screen in both
        // directions.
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
    // Draws on the shared screen_pixels, so whatever was there is lost. The result is a copy,
    // which later drawing does not change.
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
        // The pen is still at the right end of the last guide line; without this move the wave
        // would begin with a stroke across the page.
        move_to(0, c);
        for (int16_t x = 0; x < samples_per_strip; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Noise covers 0 to 255, which expected_offset turns into -45 to 44, so the wave stays
            // between the guide lines. The sine stays within 100 of the middle, at most 35 pixels
            // from the centre line.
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
    // The first two sizes narrow the page but make it slightly taller than the screen's 350 rows;
    // the other two shrink it both ways.
    for (const auto& size : {std::pair<int, int>{504, 378}, {512, 384}, {320, 240}, {160, 120}}) {
        const int w = size.first;
        const int h = size.second;
        std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
        scale_screen(screen.data(), w, h, out.data());
        auto at = [&](int x, int y) { return out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; };
        // Something lit in the target rows that a screen row falls on.
        auto lit_near = [&](int x, int source_row) {
            // Rounds the first row down and the last one up, with the last included, which allows
            // a row of slack. At height 120, screen row 45 gives rows 15 to 16.
            const int first = source_row * h / screen_height;
            const int last = ((source_row + 1) * h + screen_height - 1) / screen_height;
            for (int y = first; y <= last && y < h; ++y) {
                // Any colour will do, since the wave is drawn over the lines and may hide them at
                // this column.
                if (at(x, y) != 0) return true;
            }
            return false;
        };
        for (int strip = 0; strip < 3; ++strip) {
            const int centre = strip_centres[strip];
            const int upper = centre - guide_distance;
            // One row past the lower guide line. At height 120 the first strip ends at 90 * 120 /
            // 350 + 1 = 31 and the next starts at 38, so another strip's green is not counted.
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
                // Start values for an empty column: if no green is found, high is still -1 and the
                // assertion below fails.
                int low = h;
                int high = -1;
                for (int y = upper * h / screen_height; y <= lower && y < h; ++y) {
                    if (at(x, y) == 2) {
                        low = std::min(low, y);
                        high = std::max(high, y);
                    }
                }
                ASSERT_GE(high, 0) << w << "x" << h << " strip " << strip << ": no wave in column " << x;
                // The first column has no neighbour to its left to compare with. After that, the
                // two spans must overlap or be at most one row apart: after rows 10 to 14, a span
                // from 15 on passes and one from 16 on fails.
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

TEST(Sixel, APageAtATerminalsSizeReadBack)
{
    // A page scaled as a terminal gets it: width and height not multiples of six.
    const std::vector<uint8_t> screen = drawn_page();
    const int w = 1001;
    // 547 is 91 bands of six rows and one row more, so the last band must leave its other five
    // rows unpainted.
    const int h = 547;
    std::vector<uint8_t> scaled(static_cast<size_t>(w) * static_cast<size_t>(h));
    scale_screen(screen.data(), w, h, scaled.data());
    expect_sixel_shows(scaled, w, h);
}

TEST(HalfBlocks, EgaColoursAsAnsiColoursInSixteen)
{
    // Two cells: red over green, and grey over grey (a space on grey).
    const uint8_t halves[] = {4, 7, 2, 7};
    std::string out;
    encode_half_blocks(halves, 2, 1, 3, colours_16, &out);
    // ANSI numbers red 1 and blue 4, the reverse of the EGA, so index 4 becomes 31. The upper half
    // block shows the foreground on top and the background below; with equal halves a space is
    // enough.
    EXPECT_EQ(out, "\x1b[1;3H\x1b[31;42m\xe2\x96\x80\x1b[31;47m \x1b[0m");
    // A whole page uses only the plain codes of red, green, grey and black.
    const std::vector<uint8_t> screen = drawn_page(false);
    // Each cell shows two pixels, one above the other, so 25 rows of text need 50 rows of pixels.
    std::vector<uint8_t> page(80 * 50);
    scale_screen(screen.data(), 80, 50, page.data());
    std::string frame;
    encode_half_blocks(page.data(), 80, 25, 1, colours_16, &frame);
    for (const char* code : {"[31;", "[32;", "[37;", ";40m"}) {
        EXPECT_NE(frame.find(code), std::string::npos) << code;
    }
    // Bright codes are looked for as background, ending in "m", and as foreground, followed by
    // ";", as the expected strings above place them.
    for (const char* bright : {"91", "92", "97", "101", "102", "107"}) {
        EXPECT_EQ(frame.find(std::string(";") + bright + "m"), std::string::npos) << bright;
        EXPECT_EQ(frame.find(std::string("[") + bright + ";"), std::string::npos) << bright;
    }
}

TEST(ColourCells, OneColourACellAndNoGlyph)
{
    // Three cells over two rows: red, red, green; black, grey, grey.
    const uint8_t cells[] = {4, 4, 2, 0, 7, 7};
    std::string out;
    encode_colour_cells(cells, 3, 2, 5, colours_16, &out);
    // Neighbours of one colour share a single escape sequence, and each row sets its own position
    // and ends with a reset. Foreground and background are the same colour.
    EXPECT_EQ(out, "\x1b[1;5H\x1b[31;41m  \x1b[32;42m \x1b[0m\x1b[2;5H\x1b[30;40m \x1b[37;47m  \x1b[0m");
    // A whole page: spaces only, never a byte of UTF-8.
    const std::vector<uint8_t> screen = drawn_page(false);
    std::vector<uint8_t> page(80 * 25);
    scale_screen(screen.data(), 80, 25, page.data());
    std::string frame;
    encode_colour_cells(page.data(), 80, 25, 1, colours_16, &frame);
    for (const char c : frame) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    }
    EXPECT_NE(frame.find("[31;41m"), std::string::npos);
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

// xterm's 256-colour palette above the 16 ANSI colours: the 6 x 6 x 6 cube,
// then 24 greys.
uint32_t xterm_colour(int index)
{
    // The cube's steps are uneven, 95 and then 40 at a time, so the nearest level cannot be found
    // by plain division.
    const int levels[6] = {0, 95, 135, 175, 215, 255};
    if (index >= 232) {
        const auto grey = static_cast<uint32_t>(8 + 10 * (index - 232));
        return grey << 16 | grey << 8 | grey;
    }
    const int i = index - 16;
    // Index 34 gives i = 18, so red is level 0, green 18 / 6 % 6 = 3 and blue 0: the colour (0,
    // 175, 0). The index must be at least 16.
    return static_cast<uint32_t>(levels[i / 36] << 16 | levels[i / 6 % 6] << 8 | levels[i % 6]);
}

// Sum of squared channel differences. No root is taken because the results are only compared with
// each other; 00AA00 and 00AF00 are 25 apart.
int distance(uint32_t a, uint32_t b)
{
    int sum = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        sum += d * d;
    }
    return sum;
}

TEST(HalfBlocks, EveryEgaColourAsTheNearestOf256)
{
    for (uint8_t colour = 0; colour < 16; ++colour) {
        const uint8_t halves[] = {colour, colour};
        std::string out;
        encode_half_blocks(halves, 1, 1, 1, colours_256, &out);
        const size_t at = out.find("38;5;");
        ASSERT_NE(at, std::string::npos) << out;
        // The number starts after the five characters of "38;5;", and atoi stops at the semicolon
        // behind it.
        const int chosen = std::atoi(out.c_str() + at + 5);
        ASSERT_GE(chosen, 16);
        ASSERT_LE(chosen, 255);
        for (int other = 16; other < 256; ++other) {
            // Ties pass, so the encoder may choose any of several equally near colours.
            EXPECT_LE(distance(xterm_colour(chosen), ega_palette[colour]),
                      distance(xterm_colour(other), ega_palette[colour]))
                << "EGA colour " << int(colour) << ": " << other << " is nearer than " << chosen;
        }
    }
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
        // The text already there must survive, as the function appends.
        std::string out = "before";
        append_passthrough(t.sequences, &out);
        EXPECT_EQ(out, "before" + t.wrapped);
    }
}

}  // namespace
