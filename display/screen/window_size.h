// A window's first size, the one rule the SDL window and the Windows window
// share.
#pragma once

// A window's first size on a desktop whose usable area is usable_width x
// usable_height: 1280 x 960 where there is room for it, else 640 x 480, else
// the largest 4:3 size that fits a smaller desktop.
void window_start_size(int usable_width, int usable_height, int* width, int* height);
