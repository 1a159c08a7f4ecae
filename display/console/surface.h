// The pixels a console shows: 32-bit words in the device's own colour
// format, rows `pitch` words apart.
#pragma once

#include <cstddef>
#include <cstdint>

struct console_surface {
    uint32_t* pixels;
    int width;
    int height;
    size_t pitch;
    uint32_t colours[16];  // the EGA colours as the device's words
};
