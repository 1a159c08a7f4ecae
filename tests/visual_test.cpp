// The window's choice of X visual on servers whose default SDL cannot use.
#include <gtest/gtest.h>

#include <vector>

#include "display/window/visual.h"

namespace {

const x_visual pseudo_8 = {0x21, pseudo_color, 8, 0, 0, 0};
const x_visual static_8 = {0x23, static_color, 8, 0, 0, 0};
const x_visual true_8 = {0x24, true_color, 8, 0x7, 0x38, 0xc0};  // 2-3-3: SDL has no such format
const x_visual gray_8 = {0x26, static_gray, 8, 0, 0, 0};
const x_visual true_30 = {0x31, true_color, 30, 0x3ff00000, 0xffc00, 0x3ff};
const x_visual direct_30 = {0x32, direct_color, 30, 0x3ff00000, 0xffc00, 0x3ff};
const x_visual argb_32 = {0x4f5, true_color, 32, 0xff0000, 0xff00, 0xff};
const x_visual true_24 = {0x40, true_color, 24, 0xff0000, 0xff00, 0xff};
const x_visual bgr_24 = {0x41, true_color, 24, 0xff, 0xff00, 0xff0000};
const x_visual true_16 = {0x50, true_color, 16, 0xf800, 0x07e0, 0x001f};
const x_visual true_15 = {0x51, true_color, 15, 0x7c00, 0x03e0, 0x001f};
const x_visual odd_16 = {0x52, true_color, 16, 0x001f, 0x07e0, 0xf800};

TEST(Visual, TheBestUsableOneOfTheServersList)
{
    struct Case {
        const char* server;
        std::vector<x_visual> visuals;
        unsigned long chosen;
    };
    const Case cases[] = {
        // Xvfb at depth 30: 30-bit visuals and the 32-bit one of 8-bit channels.
        {"30-bit", {true_30, direct_30, argb_32}, 0x4f5},
        {"30-bit with a 24-bit visual too", {true_30, argb_32, true_24}, 0x40},
        {"24-bit in blue-green-red order", {true_30, bgr_24}, 0x41},
        // Xvfb at depth 8: the colour-map visuals; 3-3-2 true colour is not usable.
        {"8-bit", {pseudo_8, gray_8, static_8, true_8}, 0x21},
        {"8-bit static colour only", {gray_8, static_8, true_8}, 0x23},
        {"16-bit before 8-bit", {pseudo_8, true_16}, 0x50},
        {"15-bit", {true_15, gray_8}, 0x51},
        {"16-bit of unusual masks", {odd_16}, 0},
        {"grey only", {gray_8, true_8, true_30}, 0},
        {"nothing listed", {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_visual(c.visuals.data(), c.visuals.size()), c.chosen) << c.server;
    }
}

}  // namespace
