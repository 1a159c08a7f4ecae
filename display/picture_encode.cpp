// Sixel and kitty graphics from palette indices. Both carry the 16 EGA
// colours exactly (sixel as whole percents, the nearest there is), which
// general-purpose encoders that build their own palettes do not.
#include "picture_encode.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "screen.h"

// Turns a screen of palette indices into escape sequences a terminal draws as a picture. The two
// resizing functions fill a caller's buffer of width times height indices, the form both encoders
// read: one takes a single source pixel for each output pixel, the other weighs a whole block. The
// encoders append to the string without clearing it, and look colours up in the shared palette by
// the low four bits of each index.
void scale_screen(const uint8_t* screen, int width, int height, uint8_t* out)
{
    for (int y = 0; y < height; ++y) {
        // Samples at the middle of the output row: at half height, rows 0, 1, 2 read screen rows
        // 1, 3, 5. As 2y + 1 is below 2 * height, the result stays on the screen.
        const int sy = (2 * y + 1) * screen_height / (2 * height);
        const uint8_t* row = screen + sy * screen_width;
        for (int x = 0; x < width; ++x) {
            out[y * width + x] = row[(2 * x + 1) * screen_width / (2 * width)];
        }
    }
}

// Each output pixel takes the commonest colour other than 0 in its block, and 0 only when the
// block holds nothing else, so thin lines survive the reduction.
void reduce_screen(const uint8_t* screen, int width, int height, uint8_t* out)
{
    for (int y = 0; y < height; ++y) {
        const int y0 = y * screen_height / height;
        int y1 = (y + 1) * screen_height / height;
        // An output taller than the screen would give empty blocks; each keeps at least one row,
        // and likewise one column below.
        if (y1 <= y0) y1 = y0 + 1;
        for (int x = 0; x < width; ++x) {
            const int x0 = x * screen_width / width;
            int x1 = (x + 1) * screen_width / width;
            if (x1 <= x0) x1 = x0 + 1;
            int count[16] = {};
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    ++count[screen[sy * screen_width + sx] & 15];
                }
            }
            int best = 0;
            for (int c = 1; c < 16; ++c) {
                // A best of 0 means none found yet, so the count of colour 0 is never compared.
                // Five pixels of 0, two of 3 and two of 7 give 3: a tie keeps the lower index.
                if (count[c] > 0 && (best == 0 || count[c] > count[best])) {
                    best = c;
                }
            }
            out[y * width + x] = static_cast<uint8_t>(best);
        }
    }
}

// Rounds to the nearest percent: 170 gives 17127 / 255 = 67, and 255 gives 100.
static int percent(uint32_t channel)
{
    return static_cast<int>((channel * 100 + 127) / 255);
}

static void append_run(std::string* out, int count, char sixel)
{
    // A repeat such as "!4~" is shorter than the characters themselves only from four on.
    if (count > 3) {
        char number[16];
        std::snprintf(number, sizeof number, "!%d", count);
        out->append(number);
        out->push_back(sixel);
    } else {
        out->append(static_cast<size_t>(count), sixel);
    }
}

void encode_sixel(const uint8_t* pixels, int width, int height, std::string* out)
{
    char header[64];
    // P2 = 1: pixels of colour 0 are drawn too, so every page replaces the last.
    std::snprintf(header, sizeof header, "\x1bP0;1;0q\"1;1;%d;%d", width, height);
    out->append(header);
    for (int i = 0; i < 16; ++i) {
        char colour[32];
        std::snprintf(colour, sizeof colour, "#%d;2;%d;%d;%d", i, percent(ega_palette[i] >> 16),
                      percent((ega_palette[i] >> 8) & 0xff), percent(ega_palette[i] & 0xff));
        out->append(colour);
    }
    std::vector<uint8_t> bits(static_cast<size_t>(width));
    // A sixel character covers six rows of one column in one colour, so each band is sent once for
    // each colour it uses.
    for (int band = 0; band < height; band += 6) {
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
                uint8_t b = 0;
                // The top row is the lowest bit: rows 0 and 2 set give 5, sent as '?' + 5 = 'D'.
                // The last band may have fewer than six rows.
                for (int r = 0; r < 6 && band + r < height; ++r) {
                    if ((pixels[(band + r) * width + x] & 15) == colour) {
                        b = static_cast<uint8_t>(b | (1 << r));
                    }
                }
                bits[static_cast<size_t>(x)] = b;
            }
            // Trailing empty columns need not be sent.
            int end = width;
            while (end > 0 && bits[static_cast<size_t>(end - 1)] == 0) {
                --end;
            }
            // '$' goes back to the left edge of the same band, so the next colour is laid over the
            // columns already sent.
            if (!first) {
                out->push_back('$');
            }
            first = false;
            char select[8];
            std::snprintf(select, sizeof select, "#%d", colour);
            out->append(select);
            for (int x = 0; x < end;) {
                int run = 1;
                while (x + run < end && bits[static_cast<size_t>(x + run)] == bits[static_cast<size_t>(x)]) {
                    ++run;
                }
                append_run(out, run, static_cast<char>('?' + bits[static_cast<size_t>(x)]));
                x += run;
            }
        }
        // '-' starts the next band; after the last one it would only move past the picture.
        if (band + 6 < height) {
            out->push_back('-');
        }
    }
    out->append("\x1b\\");
}

static const char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static void append_base64(const std::vector<uint8_t>& data, std::string* out)
{
    out->reserve(out->size() + (data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for fewer than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t group = static_cast<uint32_t>(data[i]) << 16 | static_cast<uint32_t>(data[i + 1]) << 8 | data[i + 2];
        out->push_back(base64_digits[(group >> 18) & 63]);
        out->push_back(base64_digits[(group >> 12) & 63]);
        out->push_back(base64_digits[(group >> 6) & 63]);
        out->push_back(base64_digits[group & 63]);
    }
    if (i < data.size()) {
        // One or two bytes left over are padded to four digits: the byte 0x4d alone becomes
        // "TQ==".
        const bool two = i + 1 < data.size();
        const uint32_t group = static_cast<uint32_t>(data[i]) << 16 | (two ? static_cast<uint32_t>(data[i + 1]) << 8 : 0);
        out->push_back(base64_digits[(group >> 18) & 63]);
        out->push_back(base64_digits[(group >> 12) & 63]);
        out->push_back(two ? base64_digits[(group >> 6) & 63] : '=');
        out->push_back('=');
    }
}

void encode_kitty(const uint8_t* pixels, int width, int height, int columns, int rows, bool compress,
                  std::string* out)
{
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = ega_palette[pixels[i] & 15];
        rgb[i * 3] = static_cast<uint8_t>(c >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(c >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(c);
    }
    if (compress) {
        uLongf packed_size = compressBound(static_cast<uLong>(rgb.size()));
        std::vector<uint8_t> packed(packed_size);
        // packed_size goes in as the capacity and comes back as the length used. If packing fails,
        // rgb is still the raw pixels, and clearing the flag keeps "o=z" out of the header.
        if (compress2(packed.data(), &packed_size, rgb.data(), static_cast<uLong>(rgb.size()), 6) == Z_OK) {
            packed.resize(packed_size);
            rgb.swap(packed);
        } else {
            compress = false;
        }
    }
    std::string payload;
    append_base64(rgb, &payload);
    // A multiple of four, so no chunk but the last ends inside a base64 group. A payload of 10000
    // goes out as 4096, 4096 and 1808, with m=1, 1 and 0.
    constexpr size_t chunk = 4096;
    for (size_t pos = 0; pos < payload.size() || pos == 0; pos += chunk) {
        const bool more = pos + chunk < payload.size();
        char control[112];
        // Only the first chunk describes the picture: s and v are its pixels, c and r the cells it
        // fills. C=1 leaves the cursor in place, and q=2 silences replies that would otherwise
        // arrive among the keys.
        if (pos == 0) {
            std::snprintf(control, sizeof control, "\x1b_Ga=T,i=1,f=24,%ss=%d,v=%d,c=%d,r=%d,C=1,q=2,m=%d;",
                          compress ? "o=z," : "", width, height, columns, rows, more ? 1 : 0);
        } else {
            std::snprintf(control, sizeof control, "\x1b_Gm=%d;", more ? 1 : 0);
        }
        out->append(control);
        out->append(payload, pos, chunk);
        out->append("\x1b\\");
        if (payload.empty()) {
            break;
        }
    }
}
