// The picture formats terminals take, from palette indices: sixel, kitty
// graphics (a palette PNG) and half blocks. All carry the 16 EGA colours as
// exactly as the format allows (sixel as whole percents, the nearest there
// is), which general-purpose encoders that build their own palettes do not.
#include "display/terminal/formats.h"

#include <cstdio>
#include <vector>

#include "display/screen/png.h"
#include "display/screen/screen.h"

// Scales a 0-255 channel to the 0-100 that sixel colour registers take. Adding 127, half of 255,
// before the division rounds to the nearest percent instead of down: 170 gives 17127 / 255 = 67,
// where plain truncation would give 66.
static int percent(uint32_t channel)
{
    return static_cast<int>((channel * 100 + 127) / 255);
}

// A repeat costs at least three bytes (!, the count and the sixel), so runs of up to three are
// written out as they are and only longer ones gain: four equal sixels become "!4" and the sixel.
static void append_run(std::string* out, int count, char sixel)
{
    if (count > 3) {
        char number[16];
        std::snprintf(number, sizeof number, "!%d", count);
        out->append(number);
        out->push_back(sixel);
    } else {
        out->append(static_cast<size_t>(count), sixel);
    }
}

// One band of six rows: for each colour in it, the columns' bits as runs,
// colours after the first going back to the band's start ($).
static void encode_band(const uint8_t* pixels, int width, int height, int band, std::vector<uint8_t>* bits,
                        std::string* out)
{
    // Colours missing from the band are found first, so that they cost neither a scan for bits nor
    // output. The height check matters in the last band, which may have fewer than six rows.
    bool used[16] = {};
    for (int y = band; y < band + 6 && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            used[pixels[y * width + x] & 15] = true;
        }
    }
    bool first = true;
    for (int colour = 0; colour < 16; ++colour) {
        if (!used[colour]) {
            continue;
        }
        for (int x = 0; x < width; ++x) {
            // Bit 0 is the band's top row. Every column is written again for each colour, so
            // nothing of the previous colour stays in the shared buffer.
            uint8_t b = 0;
            for (int r = 0; r < 6 && band + r < height; ++r) {
                if ((pixels[(band + r) * width + x] & 15) == colour) {
                    b = static_cast<uint8_t>(b | (1 << r));
                }
            }
            (*bits)[static_cast<size_t>(x)] = b;
        }
        // Trailing empty columns need not be sent.
        int end = width;
        while (end > 0 && (*bits)[static_cast<size_t>(end - 1)] == 0) {
            --end;
        }
        if (!first) {
            out->push_back('$');
        }
        first = false;
        char select[8];
        std::snprintf(select, sizeof select, "#%d", colour);
        out->append(select);
        for (int x = 0; x < end;) {
            int run = 1;
            while (x + run < end && (*bits)[static_cast<size_t>(x + run)] == (*bits)[static_cast<size_t>(x)]) {
                ++run;
            }
            // A sixel is its six bits added to '?' (63): a column set in rows 0 and 2 has bits 1 +
            // 4 = 5 and is sent as 'D'; all six rows give 63, sent as '~'.
            append_run(out, run, static_cast<char>('?' + (*bits)[static_cast<size_t>(x)]));
            x += run;
        }
    }
}

void encode_sixel(const uint8_t* pixels, int width, int height, std::string* out)
{
    char header[64];
    // P2 = 1: a pixel that no sixel sets keeps what was there before. Every
    // pixel's colour, black included, is sent, so each page replaces the last
    // whole and nothing under the picture shows through.
    std::snprintf(header, sizeof header, "\x1bP0;1;0q\"1;1;%d;%d", width, height);
    out->append(header);
    // Register i gets palette entry i, so encode_band can select a colour by its pixel value. The
    // definitions have to come before the first band that uses them.
    for (int i = 0; i < 16; ++i) {
        char colour[32];
        std::snprintf(colour, sizeof colour, "#%d;2;%d;%d;%d", i, percent(ega_palette[i] >> 16),
                      percent((ega_palette[i] >> 8) & 0xff), percent(ega_palette[i] & 0xff));
        out->append(colour);
    }
    std::vector<uint8_t> bits(static_cast<size_t>(width));
    for (int band = 0; band < height; band += 6) {
        encode_band(pixels, width, height, band, &bits, out);
        // The line feed goes only between bands; one after the last would move on below the
        // picture. With height 14 the bands start at 0, 6 and 12, and '-' follows the first two.
        if (band + 6 < height) {
            out->push_back('-');
        }
    }
    out->append("\x1b\\");
}

// Goes through uint8_t because char may be signed: a byte of 0x80 or more would otherwise be
// sign-extended and spoil the other bytes of its group.
static uint32_t byte_at(const std::string& data, size_t i)
{
    return static_cast<uint8_t>(data[i]);
}

static const char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static void append_base64(const std::string& data, std::string* out)
{
    out->reserve(out->size() + (data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, which would wrap round for data shorter than two
    // bytes.
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t group = byte_at(data, i) << 16 | byte_at(data, i + 1) << 8 | byte_at(data, i + 2);
        out->push_back(base64_digits[(group >> 18) & 63]);
        out->push_back(base64_digits[(group >> 12) & 63]);
        out->push_back(base64_digits[(group >> 6) & 63]);
        out->push_back(base64_digits[group & 63]);
    }
    // One or two bytes are left over; the missing ones count as zero and '=' pads the group to
    // four digits. "M" gives "TQ==", "Ma" gives "TWE=".
    if (i < data.size()) {
        const bool two = i + 1 < data.size();
        const uint32_t group = byte_at(data, i) << 16 | (two ? byte_at(data, i + 1) << 8 : 0);
        out->push_back(base64_digits[(group >> 18) & 63]);
        out->push_back(base64_digits[(group >> 12) & 63]);
        out->push_back(two ? base64_digits[(group >> 6) & 63] : '=');
        out->push_back('=');
    }
}

void encode_kitty(const uint8_t* pixels, int width, int height, int id, std::string* out)
{
    // Static so that its capacity is reused from one picture to the next; calls must therefore not
    // overlap in different threads. When the PNG cannot be made, out is left as it was.
    static std::string png;
    png.clear();
    if (!encode_png(pixels, width, height, &png)) {
        return;
    }
    std::string payload;
    append_base64(png, &payload);
    // The kitty protocol takes at most 4096 base64 bytes an escape sequence, and all but the last
    // must be a multiple of 4. m=1 says more follow: a payload of 10000 goes as 4096, 4096 and
    // 1808 with m = 1, 1, 0. Only the first carries the picture's settings.
    constexpr size_t chunk = 4096;
    for (size_t pos = 0; pos < payload.size(); pos += chunk) {
        const bool more = pos + chunk < payload.size();
        char control[64];
        if (pos == 0) {
            // Shown at the cursor, which stays where it is; no answer wanted.
            std::snprintf(control, sizeof control, "\x1b_Ga=T,f=100,i=%d,C=1,q=2,m=%d;", id, more ? 1 : 0);
        } else {
            std::snprintf(control, sizeof control, "\x1b_Gm=%d;", more ? 1 : 0);
        }
        out->append(control);
        out->append(payload, pos, chunk);
        out->append("\x1b\\");
    }
}

void append_kitty_delete(int id, std::string* out)
{
    char text[48];
    std::snprintf(text, sizeof text, "\x1b_Ga=d,d=I,i=%d,q=2\x1b\\", id);
    out->append(text);
}

namespace {

// The 16 ANSI colours in EGA order: foreground codes; the background's are 10 more.
constexpr int ansi_foreground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

constexpr int square(int v)
{
    return v * v;
}

// The nearest of the 256-colour palette's cube (16-231) and grey ramp (232-255).
constexpr int nearest_of_256(uint32_t rgb)
{
    constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    const int channel[3] = {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xff),
                            static_cast<int>(rgb & 0xff)};
    int best = 16;
    int best_distance = 1 << 30;
    // i counts from palette entry 16, as the first 16 are commonly redefined by users' themes.
    // Below 216 it is a three-digit number in base 6, red first. Red 170 alone is nearest level
    // 175, so i = 3 * 36 and the result is 124; grey 85 is nearer the ramp's 88 than the cube's 95
    // and gives 240.
    for (int i = 0; i < 240; ++i) {
        int c[3] = {0, 0, 0};
        if (i < 216) {
            c[0] = levels[i / 36];
            c[1] = levels[i / 6 % 6];
            c[2] = levels[i % 6];
        } else {
            c[0] = c[1] = c[2] = 8 + 10 * (i - 216);
        }
        const int distance = square(c[0] - channel[0]) + square(c[1] - channel[1]) + square(c[2] - channel[2]);
        // Strictly less, so on a tie the lower index stays, and the cube wins over the grey ramp.
        if (distance < best_distance) {
            best_distance = distance;
            best = 16 + i;
        }
    }
    return best;
}

// The page has only the 16 EGA colours: their 256-colour matches are found
// once, by the compiler, not at every colour change.
struct colours_in_256 {
    int index[16];
};

constexpr colours_in_256 match_ega_in_256()
{
    colours_in_256 table = {};
    for (int i = 0; i < 16; ++i) {
        table.index[i] = nearest_of_256(ega_palette[i]);
    }
    return table;
}

constexpr colours_in_256 ega_in_256 = match_ega_in_256();

// Sets both colours each time, so the result doesn't depend on what was set before. In 16 colours,
// yellow (14) on blue (1) is 93;44.
void append_colours(int fg, int bg, colour_depth depth, std::string* out)
{
    char sgr[64];
    const uint32_t f = ega_palette[fg & 15];
    const uint32_t b = ega_palette[bg & 15];
    switch (depth) {
    case colours_16:
        std::snprintf(sgr, sizeof sgr, "\x1b[%d;%dm", ansi_foreground[fg & 15], ansi_foreground[bg & 15] + 10);
        break;
    case colours_256:
        std::snprintf(sgr, sizeof sgr, "\x1b[38;5;%d;48;5;%dm", ega_in_256.index[fg & 15], ega_in_256.index[bg & 15]);
        break;
    case colours_truecolour:
        std::snprintf(sgr, sizeof sgr, "\x1b[38;2;%u;%u;%u;48;2;%u;%u;%um", f >> 16, (f >> 8) & 0xff, f & 0xff,
                      b >> 16, (b >> 8) & 0xff, b & 0xff);
        break;
    }
    out->append(sgr);
}

}  // namespace

// black is a complete SGR sequence and holds for all rows, since moving the cursor doesn't reset
// it. Each row is addressed on its own, so the result doesn't rely on the terminal wrapping at the
// right edge.
void encode_black_cells(int columns, int rows, const char* black, std::string* out)
{
    out->append(black);
    for (int row = 1; row <= rows; ++row) {
        char move[32];
        std::snprintf(move, sizeof move, "\x1b[%d;1H", row);
        out->append(move);
        out->append(static_cast<size_t>(columns), ' ');
    }
    out->append("\x1b[0m\x1b[H");
}

// halves holds 2 * box_rows rows of box_columns pixels. The upper pixel of a cell is its
// foreground and the lower its background. column goes into the cursor move as it is, so it counts
// from 1, unlike picture_place's.
void encode_half_blocks(const uint8_t* halves, int box_columns, int box_rows, int column, colour_depth depth,
                        std::string* out)
{
    static const char upper_half[] = "\xe2\x96\x80";
    for (int row = 0; row < box_rows; ++row) {
        char move[32];
        std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, column);
        out->append(move);
        // No colour is known at a row's start, because the row before ended with a reset; -1
        // matches no colour and forces an SGR at the first cell.
        int fg_now = -1;
        int bg_now = -1;
        const uint8_t* top_row = halves + static_cast<size_t>(2 * row) * static_cast<size_t>(box_columns);
        const uint8_t* bottom_row = top_row + box_columns;
        for (int x = 0; x < box_columns; ++x) {
            const int top = top_row[x] & 15;
            const int bottom = bottom_row[x] & 15;
            // A cell of one colour is a space on that background, whatever the
            // foreground happens to be.
            const bool blank = top == bottom;
            // Keeping the current foreground saves colour changes: for the cells 7 over 1, 1 over
            // 1, 7 over 1, one SGR serves all three. At a row's start there is none to keep, so
            // the cell's own colour is taken.
            const int fg = blank && fg_now >= 0 ? fg_now : top;
            if (fg != fg_now || bottom != bg_now) {
                append_colours(fg, bottom, depth, out);
                fg_now = fg;
                bg_now = bottom;
            }
            out->append(blank ? " " : upper_half);
        }
        out->append("\x1b[0m");
    }
}

// One palette index a cell, so cells has box_rows rows, half as many as encode_half_blocks takes.
// As there, column counts from 1.
void encode_colour_cells(const uint8_t* cells, int box_columns, int box_rows, int column, colour_depth depth,
                         std::string* out)
{
    for (int row = 0; row < box_rows; ++row) {
        char move[32];
        std::snprintf(move, sizeof move, "\x1b[%d;%dH", row + 1, column);
        out->append(move);
        int bg_now = -1;
        const uint8_t* cell = cells + static_cast<size_t>(row) * static_cast<size_t>(box_columns);
        for (int x = 0; x < box_columns; ++x) {
            const int colour = cell[x] & 15;
            if (colour != bg_now) {
                // Only the background shows behind a space; the foreground is given the same
                // colour because append_colours sets both.
                append_colours(colour, colour, depth, out);
                bg_now = colour;
            }
            out->push_back(' ');
        }
        out->append("\x1b[0m");
    }
}

void append_passthrough(const std::string& sequences, std::string* out)
{
    out->append("\x1bPtmux;");
    for (const char c : sequences) {
        if (c == '\x1b') {
            out->push_back('\x1b');
        }
        out->push_back(c);
    }
    out->append("\x1b\\");
}
