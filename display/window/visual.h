// Which X visual the window asks SDL for when the server's default one is a
// kind SDL cannot draw into (a 30-bit or 8-bit server): a pure choice over
// the visuals the server lists, table-tested.
#pragma once

#include <cstddef>
#include <cstdint>

enum visual_class { static_gray, gray_scale, static_color, pseudo_color, true_color, direct_color };

struct x_visual {
    unsigned long id;
    visual_class kind;
    int depth;
    unsigned long red_mask;
    unsigned long green_mask;
    unsigned long blue_mask;
};

// The visual to use, best first: 24-bit true colour, 32-bit true colour with
// 8-bit channels, 16- or 15-bit true colour, then 8-bit pseudo or static
// colour (the window's pixels are then colour-map entries). 0 when none of
// them is there.
unsigned long choose_visual(const x_visual* visuals, size_t count);
