// The emulated screen scaled to any box: enlarged pixel by pixel, reduced
// without losing a line.
#include "display/screen/scale.h"

#include <cstring>
#include <vector>

#include "display/screen/screen.h"

pixel_box box_4_3_px(int width_px, int height_px)
{
    pixel_box box;
    box.width = width_px < height_px * 4 / 3 ? width_px : height_px * 4 / 3;
    box.height = box.width * 3 / 4;
    box.x = (width_px - box.width) / 2;
    box.y = (height_px - box.height) / 2;
    return box;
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

void scale_screen_colours(int width, int height, const uint32_t colours[16], uint32_t* out, size_t pitch)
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
