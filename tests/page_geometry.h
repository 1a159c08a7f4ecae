// The page's layout as the tests and benchmarks model it, apart from the
// viewer's own code: three strips, each a red centre line with grey guide
// lines 45 pixels away, and a green wave 90/256 pixels a step.
#pragma once

constexpr int strip_centres[3] = {45, 157, 269};
constexpr int guide_distance = 45;
constexpr int centre_colour = 4;
constexpr int guide_colour = 7;
constexpr int wave_colour = 2;
constexpr int samples_per_strip = 640;

// Pixels below the centre line for a plot value; truncated toward zero.
constexpr int expected_offset(int value)
{
    return (value - 128) * 90 / 256;
}
