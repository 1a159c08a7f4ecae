// The terminal's picture formats from palette indices: sixel, the kitty
// graphics protocol and coloured half blocks, all with the EGA colours as
// exact as the terminal allows, and tmux's passthrough around them.
#pragma once

#include <cstdint>
#include <string>

// A sixel image (DCS q ... ST) of width x height palette indices 0 to 15.
void encode_sixel(const uint8_t* pixels, int width, int height, std::string* out);

// A kitty graphics protocol image with the given id, shown at the cursor:
// the PNG in base64, in chunks of 4096.
void encode_kitty(const uint8_t* pixels, int width, int height, int id, std::string* out);
// Deletes kitty image `id`, its data too.
void append_kitty_delete(int id, std::string* out);

enum colour_depth { colours_16, colours_256, colours_truecolour };

// Every cell of a columns x rows terminal written as a space in `black` (an
// SGR for a black background): black that needs no back-colour erase, which
// GNU screen leaves off.
void encode_black_cells(int columns, int rows, const char* black, std::string* out);

// Half blocks of box_columns x box_rows cells, placed from column `column`
// (from 1) of rows 1 on; halves holds two pixels a cell, box_rows * 2 rows of
// box_columns. With 16 colours each EGA colour is its ANSI colour (exact on
// the Linux console), with 256 the nearest of the colour cube and grey ramp,
// with true colour itself.
void encode_half_blocks(const uint8_t* halves, int box_columns, int box_rows, int column, colour_depth depth,
                        std::string* out);

// Coloured spaces for a terminal without the half block's glyph: one pixel a
// cell, box_rows rows of box_columns in cells, the colours as above.
void encode_colour_cells(const uint8_t* cells, int box_columns, int box_rows, int column, colour_depth depth,
                         std::string* out);

// Terminal sequences wrapped for tmux's passthrough as one: ESC P tmux ; the
// sequences with every ESC doubled, ST. One wrapping keeps tmux from moving
// the cursor between them; tmux takes up to a megabyte, far more than a page.
void append_passthrough(const std::string& sequences, std::string* out);
