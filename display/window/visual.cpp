// The choice of X visual for servers whose default visual SDL cannot use.
#include "display/window/visual.h"

namespace {

bool masks_are(const x_visual& v, unsigned long red, unsigned long green, unsigned long blue)
{
    return v.red_mask == red && v.green_mask == green && v.blue_mask == blue;
}

// Lower is better; -1: not usable.
int rank(const x_visual& v)
{
    if (v.kind == true_color) {
        // Red may sit in the high or the low byte here; the 16- and 15-bit layouts below count
        // only with red on top.
        const bool eight_bits = masks_are(v, 0xff0000, 0xff00, 0xff) || masks_are(v, 0xff, 0xff00, 0xff0000);
        if (v.depth == 24 && eight_bits) {
            return 0;
        }
        if (v.depth == 32 && eight_bits) {
            return 1;
        }
        if (v.depth == 16 && masks_are(v, 0xf800, 0x07e0, 0x001f)) {
            return 2;
        }
        if (v.depth == 15 && masks_are(v, 0x7c00, 0x03e0, 0x001f)) {
            return 3;
        }
        // A 30-bit true colour visual ends here, as does a 24-bit one with other masks.
        return -1;
    }
    if (v.depth == 8 && v.kind == pseudo_color) {
        return 4;
    }
    if (v.depth == 8 && v.kind == static_color) {
        return 5;
    }
    return -1;
}

}  // namespace

unsigned long choose_visual(const x_visual* visuals, size_t count)
{
    unsigned long best = 0;
    int best_rank = -1;
    for (size_t i = 0; i < count; ++i) {
        const int r = rank(visuals[i]);
        // While best_rank is -1 no rank is below it, so the first usable visual needs its own
        // test. After that only a strictly lower rank wins: ranks 1, 0, 0 give the second visual.
        if (r >= 0 && (best_rank < 0 || r < best_rank)) {
            best = visuals[i].id;
            best_rank = r;
        }
    }
    return best;
}
