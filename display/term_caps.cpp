// Terminal capabilities and the picture's place, from names and answers to
// decisions. Sizes that come from a terminal are untrusted: every product is
// taken in 64 bits and clamped, and answers out of range are ignored.
#include "term_caps.h"

#include <cstdio>
#include <cstring>

#include "kitty_ids.h"
#include "screen.h"

namespace {

bool starts_with(const char* text, const char* prefix)
{
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool is(const char* text, const char* wanted)
{
    return text != nullptr && std::strcmp(text, wanted) == 0;
}

// No cell is larger than this; a bigger answer is junk.
constexpr int largest_cell = 1000;
// Nor is any terminal wider or taller than this many pixels.
constexpr long long largest_area_side = 1 << 20;

int clamp_side(long long pixels)
{
    if (pixels < 0) return 0;
    return static_cast<int>(pixels > largest_area_side ? largest_area_side : pixels);
}

// Cells of a terminal that does not say: the common 8 x 16.
constexpr int assumed_cell_width = 8;
constexpr int assumed_cell_height = 16;

// Only a terminal that never answers waits this long: the device attributes,
// which every terminal sends after any other answer, end the wait. A kitty
// started with an empty cache answers after up to a quarter of it.
constexpr int answer_timeout_ms = 1000;
// Behind tmux: after tmux's own device attributes, the outer terminal's
// answer through the passthrough has this long to follow; without the
// passthrough it never does.
constexpr int passthrough_late_ms = 250;

// xterm draws no sixel image larger than 1000 x 1000 by default.
constexpr int largest_graphic = 1000;
// No gain past one cell per screen column and one half cell per screen row;
// the cap also keeps memory small in a huge pane.
constexpr int most_symbol_columns = screen_width;
constexpr int most_symbol_rows = screen_height / 2;

std::string kitty_query()
{
    char query[64];
    std::snprintf(query, sizeof query, "\x1b_Gi=%d,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\", kitty_query_id);
    return query;
}

constexpr char attributes_query[] = "\x1b[c";
constexpr char cell_size_query[] = "\x1b[16t";

}  // namespace

bool terminal_can_draw(const terminal_names& names)
{
    return names.term != nullptr && *names.term != '\0' && !is(names.term, "dumb");
}

terminal_route route_of(const terminal_names& names)
{
    if (names.tmux != nullptr) {
        return route_tmux;
    }
    if (names.sty != nullptr || starts_with(names.term, "screen") || starts_with(names.term, "tmux")) {
        return route_screen;
    }
    return route_direct;
}

colour_depth colours_of(const terminal_names& names, terminal_route route)
{
    (void)route;
    if (is(names.colorterm, "truecolor") || is(names.colorterm, "24bit")) {
        return colours_truecolour;
    }
    if (names.term != nullptr && std::strstr(names.term, "256") != nullptr) {
        return colours_256;
    }
    return colours_16;
}

void note_answer(const terminal_reply& reply, terminal_answers* answers)
{
    switch (reply.kind) {
    case reply_device_attributes:
        ++answers->attributes;
        answers->sixel = reply.sixel;
        break;
    case reply_kitty_graphics:
        answers->kitty = answers->kitty || reply.kitty_ok;
        break;
    case reply_cell_size:
        if (reply.width >= 1 && reply.width <= largest_cell && reply.height >= 1 && reply.height <= largest_cell) {
            answers->cell_width = reply.width;
            answers->cell_height = reply.height;
        }
        break;
    default:
        break;
    }
}

terminal_query query_for(terminal_route route, bool passthrough)
{
    (void)passthrough;
    terminal_query query = {};
    query.timeout_ms = answer_timeout_ms;
    query.late_ms = answer_timeout_ms;
    query.attributes = 1;
    switch (route) {
    case route_direct:
        query.bytes = kitty_query() + attributes_query;
        break;
    case route_tmux:
        // The outer terminal's answers come back through tmux, after tmux's
        // own answer to the plain query at the end.
        append_passthrough(kitty_query(), &query.bytes);
        append_passthrough(cell_size_query, &query.bytes);
        append_passthrough(attributes_query, &query.bytes);
        query.bytes += attributes_query;
        query.attributes = 2;
        query.late_ms = passthrough_late_ms;
        break;
    case route_screen:
        query.bytes = attributes_query;
        break;
    }
    return query;
}

picture_format format_of(terminal_route route, bool passthrough, const terminal_answers& answers)
{
    (void)passthrough;
    switch (route) {
    case route_screen:
        return picture_symbols;
    case route_tmux:
        if (answers.attributes < 2) {
            return picture_symbols;  // no passthrough, or nothing beyond tmux
        }
        break;
    case route_direct:
        break;
    }
    if (answers.kitty) {
        return picture_kitty;
    }
    return answers.sixel ? picture_sixel : picture_symbols;
}

bool geometry_of(const terminal_size& size, const terminal_answers& answers, cell_geometry* geometry)
{
    if (size.columns < 2 || size.rows < 2) {
        return false;
    }
    geometry->columns = size.columns;
    geometry->rows = size.rows;
    // tmux reports no pixels: the terminal outside may have told us its
    // cells; one that does not say gets the common 8 x 16.
    const int told_width = answers.cell_width > 0 ? answers.cell_width : assumed_cell_width;
    const int told_height = answers.cell_height > 0 ? answers.cell_height : assumed_cell_height;
    geometry->cell_width = size.x_pixels > 0 ? size.x_pixels / size.columns : told_width;
    geometry->cell_height = size.y_pixels > 0 ? size.y_pixels / size.rows : told_height;
    if (geometry->cell_width < 1) geometry->cell_width = 1;
    if (geometry->cell_height < 1) geometry->cell_height = 1;
    return true;
}

bool place_picture(picture_format format, const cell_geometry& g, picture_place* place)
{
    const int area_width = clamp_side(static_cast<long long>(g.columns) * g.cell_width);
    const int area_height = clamp_side(static_cast<long long>(g.rows - 1) * g.cell_height);
    const pixel_box fit = box_4_3_px(area_width, area_height);
    *place = picture_place{};
    if (format == picture_symbols) {
        int columns = fit.width / g.cell_width;
        if (columns > most_symbol_columns) columns = most_symbol_columns;
        long long rows = static_cast<long long>(columns) * g.cell_width * 3 / 4 / g.cell_height;
        if (rows > g.rows - 1) rows = g.rows - 1;
        if (rows > most_symbol_rows) rows = most_symbol_rows;
        if (columns < 1 || rows < 1) return false;
        place->column = (g.columns - columns) / 2;
        place->cell_columns = columns;
        place->cell_rows = static_cast<int>(rows);
        place->width = columns;
        place->height = 2 * place->cell_rows;
        place->text_row = place->cell_rows + 1;
        return true;
    }
    const int width = fit.width < largest_graphic ? fit.width : largest_graphic;
    const int height = width * 3 / 4;
    if (width < 4 || height < 3) return false;
    place->column = (area_width - width) / 2 / g.cell_width;
    place->cell_columns = (width + g.cell_width - 1) / g.cell_width;
    place->cell_rows = (height + g.cell_height - 1) / g.cell_height;
    place->width = width;
    place->height = height;
    place->text_row = place->cell_rows + 1 < g.rows ? place->cell_rows + 1 : g.rows;
    return true;
}
