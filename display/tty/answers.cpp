// A terminal's replies folded into what it said. Its sizes are untrusted: an
// answer out of range leaves what was known.
#include "display/tty/answers.h"

// Replies that the decoder has parsed are folded here, one per call, into a record the caller
// keeps. The kinds may come in any order, since each writes only its own fields.
bool size_within(int width, int height, long long most)
{
    return width >= 1 && width <= most && height >= 1 && height <= most;
}

void note_answer(const terminal_reply& reply, terminal_answers* answers)
{
    switch (reply.kind) {
    case reply_device_attributes:
        ++answers->attributes;
        answers->sixel = reply.sixel;
        break;
    case reply_kitty_graphics:
        // Once an OK has come it stays: a later graphics reply without one cannot clear it,
        // whereas sixel above is overwritten by each new reply.
        answers->kitty = answers->kitty || reply.kitty_ok;
        break;
    case reply_cell_size:
        // Both sides must pass before either is stored, so 1001 by 16 changes nothing and a width
        // is not paired with another reply's height; 1000 by 1000 still passes.
        if (size_within(reply.width, reply.height, largest_cell)) {
            answers->cell_width = reply.width;
            answers->cell_height = reply.height;
        }
        break;
    case reply_text_area_size:
        if (size_within(reply.width, reply.height, largest_area_side)) {
            answers->text_width = reply.width;
            answers->text_height = reply.height;
        }
        break;
    case reply_window_chars:
        if (size_within(reply.width, reply.height, largest_window_side)) {
            answers->window_columns = reply.width;
            answers->window_rows = reply.height;
        }
        break;
    case reply_graphics_size:
        if (size_within(reply.width, reply.height, largest_area_side)) {
            answers->graphic_width = reply.width;
            answers->graphic_height = reply.height;
        }
        break;
    // Focus reports, cut replies and reply_other land here and leave the record as it was.
    default:
        break;
    }
}
