// The one clock the display layer's deadlines use: monotonic milliseconds.
#pragma once

#include <ctime>

inline long monotonic_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}
