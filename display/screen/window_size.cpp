// A window's first size by the desktop's usable area.
#include "display/screen/window_size.h"

#include "display/screen/scale.h"

// Doubles the 640 x 480 start size when the usable area holds 1280 x 960, and shrinks it to a 4:3
// fit when either side falls short.
void window_start_size(int usable_width, int usable_height, int* width, int* height)
{
    *width = 640;
    *height = 480;
    if (usable_width >= 1280 && usable_height >= 960) {
        *width = 1280;
        *height = 960;
    } else if (usable_width < 640 || usable_height < 480) {
        const pixel_box fit = box_4_3_px(usable_width, usable_height);
        // An area reported as 0 x 0 gives an empty box, so 640 x 480 stays; 600 x 400 gives 533 x
        // 399.
        if (fit.width >= 4 && fit.height >= 3) {
            *width = fit.width;
            *height = fit.height;
        }
    }
}
