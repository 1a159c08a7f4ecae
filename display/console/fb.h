// /dev/fb0, where the card cannot be had: the page drawn into a copy of
// its own and that copy written to the framebuffer's memory, again whenever
// the console comes back to the run's VT (another VT's text was drawn
// there meanwhile).
#pragma once

#include "display/console/choice.h"
#include "display/console/surface.h"

fb_found fb_open(console_surface* surface);
// The copy written to the framebuffer; async-signal-safe (the VT's acquire
// signal calls it).
void fb_show();
void fb_close();
