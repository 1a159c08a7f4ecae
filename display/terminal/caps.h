// What a terminal can show and where the picture goes on it, decided as data:
// first from what the environment calls the terminal, then from its answers
// to one query, then the best picture both allow. Nothing here reads the
// environment or touches a terminal, so every terminal's case is a row of a
// table test; terminal.cpp does the I/O around it.
#pragma once

#include <cstddef>
#include <string>

#include "display/terminal/formats.h"
#include "display/tty/answers.h"

enum picture_format { picture_none, picture_symbols, picture_sixel, picture_kitty };

// What the environment says of the terminal; null pointers for unset names.
struct terminal_names {
    const char* term;       // TERM
    const char* colorterm;  // COLORTERM
    const char* tmux;       // TMUX: inside tmux
    const char* sty;        // STY: inside GNU screen
};

// Where the picture's terminal sits: directly, behind tmux (whose passthrough
// can carry graphics to the terminal outside), or behind GNU screen, which
// passes on nothing but text and its own colours, and takes any other string
// sequence for its own status line (so a tmux inside screen counts as screen).
enum terminal_route { route_direct, route_tmux, route_screen };

// A terminal that says it can do nothing (TERM dumb or unset) gets no picture.
bool terminal_can_draw(const terminal_names& names);
terminal_route route_of(const terminal_names& names);
// The name of the terminal that draws the cells: behind tmux, where TERM
// names only tmux, the terminal of tmux's client where tmux told it (null
// or empty: not told), else TERM. Inside GNU screen TERM names screen, and
// screen tells nothing of the terminal outside.
const char* drawing_terminal(const terminal_names& names, terminal_route route, const char* client_term);
// Whether the terminal named term draws the upper half block (U+2580);
// Eterm, which has no UTF-8 glyphs, gets coloured spaces instead, one
// colour a cell.
bool has_half_block(const char* term);
// The colours text may use: 24-bit only where COLORTERM says so and nothing
// in between drops them (screen does), else 256 where TERM or COLORTERM says
// so, else the 16 ANSI colours.
colour_depth colours_of(const terminal_names& names, terminal_route route);
// The SGR that paints a cell true black: the palette's "black" of SGR 40 is
// a dark grey in many terminals, so 24-bit or 256-colour black where there.
const char* black_background(colour_depth colours);

// The one query sent to the terminal, and how long its answer is awaited:
// until `attributes` device attributes have come, or timeout_ms have passed.
struct terminal_query {
    std::string bytes;  // empty: nothing to ask, nothing to wait for
    int attributes;
    int timeout_ms;
};

// What tmux says of the viewer's pane, asked as tmux_pane_format.
struct tmux_pane {
    // The pane's top-left cell in the terminal outside: what passes through
    // is drawn at the outer terminal's cursor, which tmux leaves where it
    // likes, so the picture places itself.
    int left;
    int top;
    bool passthrough;      // allow-passthrough is on for the pane
    char client_term[64];  // the TERM of the client tmux draws on; empty: none told
};
extern const char tmux_pane_format[];
// Reads tmux's answer field by field, by name, so that a field an older
// tmux leaves empty shifts nothing; allow-passthrough by its word: 1 or 0
// up to tmux 3.3, on, all or off since 3.4 (anything else counts as off).
// False when the pane's place is not in it.
bool parse_tmux_pane(const char* answer, tmux_pane* pane);

// Behind tmux, whether what the viewer wraps reaches a terminal that can
// take it: tmux passes it on for this pane (allow-passthrough) and the
// terminal tmux draws on (its client's TERM) is no GNU screen, which would
// take a kitty sequence for its status line and the window's title.
bool tmux_passes_through(bool allow_passthrough, const char* client_term);

// Whether the picture asks for focus reports, to be drawn again at a focus
// in: behind tmux a picture that went through the passthrough is the outer
// terminal's alone, and tmux, which redraws its own cells after an attach or
// a window switch, knows nothing of it; it tells the pane's focus instead
// (with its focus-events option on).
bool redraw_on_focus(terminal_route route, picture_format format);

// passthrough: behind tmux, whether tmux passes sequences on for this pane;
// term: the terminal that draws (drawing_terminal). Eterm answers none of
// the questions that choose a picture (not even the device attributes that
// end the wait), so it is not asked.
terminal_query query_for(terminal_route route, bool passthrough, const char* term);
// Asked again when the terminal's size changed under a graphic: the sizes a
// terminal answers are those of its window at the time (xterm answers its
// largest sixel picture as its window cuts it).
terminal_query size_query_for(terminal_route route, bool passthrough);

// Whether a query behind tmux is put once more: tmux answered its own part
// and nothing at all came from the terminal outside. tmux throws away what
// passes through while a redraw of its own waits for that terminal to read
// what went before (just after a resize, on a busy machine), so the question
// may never have left tmux; a second one goes out after that redraw.
bool ask_once_more(terminal_route route, const terminal_query& query, const terminal_answers& answers);

// The sizes of fresh answers over those of earlier ones; what the terminal
// can show stays as it was first told.
void take_sizes(const terminal_answers& fresh, terminal_answers* answers);
// The best picture for what the terminal said.
picture_format format_of(terminal_route route, bool passthrough, const terminal_answers& answers);

// The terminal's size in cells (TIOCGWINSZ), with its pixels where it says.
struct terminal_size {
    int columns;
    int rows;
    int x_pixels;  // 0 when not told
    int y_pixels;
};

// The terminal in cells, and a cell in pixels; the largest sixel picture
// it draws where it said (0: not told).
struct cell_geometry {
    int columns;
    int rows;
    int cell_width;
    int cell_height;
    int graphic_width = 0;
    int graphic_height = 0;
};

// The terminal's own answers win (behind tmux they come from the terminal
// outside, while the pane's pixels are tmux's guess): the cell size, else
// (directly on the terminal) the pixels it set in TIOCGWINSZ, else the text
// area over the window's cells, else the pixels of TIOCGWINSZ, else
// the usual 8 x 16 (a cell twice as high as wide); a cell any of them makes
// larger than any terminal's is junk, and the next is taken. False when the
// terminal is too small to say anything of.
bool geometry_of(const terminal_size& size, terminal_route route, const terminal_answers& answers,
                 cell_geometry* geometry);

// Where the picture goes: cells and pixels apart. The picture's top-left cell
// is (column, 0), from 0; it covers cell_columns x cell_rows cells. Graphics
// are width x height pixels, sent as a frame of frame_width x frame_height
// with black filling the rest (a sixel frame covers its cells whole, so that
// no terminal paints the uncovered part of a cell); symbols are cell_columns
// x cell_rows cells of two pixels each (width = cell_columns, height = 2 *
// cell_rows). Text goes on text_row (from 1), below the picture.
struct picture_place {
    int column;
    int cell_columns;
    int cell_rows;
    int width;
    int height;
    int frame_width;
    int frame_height;
    int text_row;
};

// One row stays free below the picture, for text. False when there is no
// room at all.
bool place_picture(picture_format format, const cell_geometry& geometry, picture_place* place);
