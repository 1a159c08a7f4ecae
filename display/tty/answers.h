// What a terminal says of itself in its replies to the one query, folded
// into one record as they come; what to make of it is the picture's business.
#pragma once

#include "display/tty/decode.h"

// No cell is larger than this; a bigger answer is junk.
constexpr int largest_cell = 1000;
// Nor is any terminal wider or taller than this many pixels.
constexpr long long largest_area_side = 1 << 20;
// Nor has any window more cells a side than TIOCGWINSZ can hold.
constexpr long long largest_window_side = 65535;

// Both sides of a size a terminal answered, from 1 to most.
bool size_within(int width, int height, long long most);

// What a terminal said about itself, gathered from its replies.
struct terminal_answers {
    int attributes;   // how many device attributes came; they end the wait
    bool sixel;       // in the last device attributes
    bool kitty;       // the kitty graphics query answered OK
    int cell_width;   // pixels of a cell (CSI 16 t), 0 when not told
    int cell_height;
    int text_width;   // pixels of the text area (CSI 14 t), 0 when not told
    int text_height;
    int window_columns;  // the window in cells (CSI 18 t), 0 when not told
    int window_rows;
    int graphic_width;   // the largest sixel picture (CSI ? 2 ; 1 S), 0 when
    int graphic_height;  // not told
};

// Folds one reply into what is known; a size out of range is ignored.
void note_answer(const terminal_reply& reply, terminal_answers* answers);
