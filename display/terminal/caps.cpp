// Terminal capabilities and the picture's place, from names and answers to
// decisions. Sizes that come from a terminal are untrusted: every product is
// taken in 64 bits and clamped, and answers out of range are ignored.
#include "display/terminal/caps.h"

#include <cstdio>
#include <cstring>

#include "display/screen/scale.h"
#include "display/screen/screen.h"
#include "display/tty/kitty_ids.h"

namespace {

bool starts_with(const char* text, const char* prefix)
{
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool is(const char* text, const char* wanted)
{
    return text != nullptr && std::strcmp(text, wanted) == 0;
}

// Eterm (Eterm, Eterm-color) has no UTF-8 glyphs and answers no device
// attributes.
bool is_eterm(const char* term)
{
    return starts_with(term, "Eterm");
}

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
// started with an empty cache answers after up to a quarter of it, and after
// 413 ms seen through tmux on a loaded machine. A build setting: the tests'
// builds wait longer.
#ifndef TIRVEL_ANSWER_WAIT_MS
#define TIRVEL_ANSWER_WAIT_MS 1000
#endif
constexpr int answer_timeout_ms = TIRVEL_ANSWER_WAIT_MS;

// xterm draws no sixel image larger than 1000 x 1000 by default: the limit
// of a sixel terminal that does not say its own.
constexpr int largest_graphic = 1000;
// kitty draws what fits its window; this only keeps a wild size answer from
// costing gigabytes (it is more than an 8K screen is wide).
constexpr int largest_kitty_graphic = 8192;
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
// The cell in pixels, the text area in pixels, the window in cells: which of
// them a terminal answers varies (VTE gives no cell size, xterm may refuse
// some); what is told is used, best first.
constexpr char size_queries[] = "\x1b[16t\x1b[14t\x1b[18t";
// The largest sixel picture, where the terminal keeps a limit (XTSMGRAPHICS,
// item 2, read; xterm answers only with the third parameter there, and
// answers the limit as the window cuts it; mlterm says it cannot).
constexpr char graphics_query[] = "\x1b[?2;1;0S";

}  // namespace

bool terminal_can_draw(const terminal_names& names)
{
    return names.term != nullptr && *names.term != '\0' && !is(names.term, "dumb");
}

terminal_route route_of(const terminal_names& names)
{
    // screen, with tmux inside it or outside, is what the picture's bytes
    // meet: it would take the kitty query for its status line.
    if (names.sty != nullptr) {
        return route_screen;
    }
    if (names.tmux != nullptr) {
        return route_tmux;
    }
    if (starts_with(names.term, "screen") || starts_with(names.term, "tmux")) {
        return route_screen;
    }
    return route_direct;
}

const char tmux_pane_format[] =
    "left=#{pane_left} top=#{pane_top} passthrough=#{allow-passthrough} client=#{client_termname}";

namespace {

// A number of at most five digits, nothing else.
bool cell_number(const char* text, size_t length, int* number)
{
    if (length < 1 || length > 5) return false;
    int n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
    }
    *number = n;
    return true;
}

bool word_is(const char* text, size_t length, const char* word)
{
    return std::strlen(word) == length && std::strncmp(text, word, length) == 0;
}

}  // namespace

bool parse_tmux_pane(const char* answer, tmux_pane* pane)
{
    *pane = tmux_pane{};
    bool left = false;
    bool top = false;
    const char* at = answer;
    while (*at != '\0' && *at != '\n') {
        while (*at == ' ') ++at;
        const char* end = at;
        while (*end != '\0' && *end != '\n' && *end != ' ') ++end;
        const char* equals = static_cast<const char*>(std::memchr(at, '=', static_cast<size_t>(end - at)));
        if (equals != nullptr) {
            const size_t name_length = static_cast<size_t>(equals - at);
            const char* value = equals + 1;
            const auto value_length = static_cast<size_t>(end - value);
            if (word_is(at, name_length, "left")) {
                left = cell_number(value, value_length, &pane->left);
            } else if (word_is(at, name_length, "top")) {
                top = cell_number(value, value_length, &pane->top);
            } else if (word_is(at, name_length, "passthrough")) {
                pane->passthrough = word_is(value, value_length, "1") || word_is(value, value_length, "on") ||
                                    word_is(value, value_length, "all");
            } else if (word_is(at, name_length, "client") && value_length < sizeof pane->client_term) {
                std::memcpy(pane->client_term, value, value_length);
                pane->client_term[value_length] = '\0';
            }
        }
        at = end;
    }
    return left && top;
}

bool tmux_passes_through(bool allow_passthrough, const char* client_term)
{
    return allow_passthrough && !starts_with(client_term, "screen");
}

bool redraw_on_focus(terminal_route route, picture_format format)
{
    return route == route_tmux && (format == picture_kitty || format == picture_sixel);
}

const char* drawing_terminal(const terminal_names& names, terminal_route route, const char* client_term)
{
    if (route == route_tmux && client_term != nullptr && *client_term != '\0') {
        return client_term;
    }
    return names.term;
}

bool has_half_block(const char* term)
{
    return !is_eterm(term);
}

colour_depth colours_of(const terminal_names& names, terminal_route route)
{
    const bool truecolour = is(names.colorterm, "truecolor") || is(names.colorterm, "24bit");
    if (truecolour && route != route_screen) {
        return colours_truecolour;
    }
    // screen 4.9 drops 24-bit colours, and passes on 256 where the terminal
    // outside has them.
    if (truecolour || (names.term != nullptr && std::strstr(names.term, "256") != nullptr)) {
        return colours_256;
    }
    return colours_16;
}

const char* black_background(colour_depth colours)
{
    switch (colours) {
    case colours_truecolour:
        return "\x1b[0;48;2;0;0;0m";
    case colours_256:
        return "\x1b[0;48;5;16m";
    case colours_16:
        break;
    }
    return "\x1b[0;40m";
}

namespace {

// The questions, put to the terminal the route reaches, ended by the device
// attributes, which every terminal sends after whatever else it answers.
terminal_query asked(terminal_route route, bool passthrough, const std::string& questions)
{
    terminal_query query = {};
    query.timeout_ms = answer_timeout_ms;
    query.attributes = 1;
    switch (route) {
    case route_direct:
        query.bytes = questions + attributes_query;
        break;
    case route_tmux:
        if (!passthrough) {
            break;  // nothing would come back: half blocks at once
        }
        // The outer terminal's answers come back through tmux; its device
        // attributes end the wait, as they do outside tmux. tmux answers the
        // plain query at the end itself, at once: it comes first.
        append_passthrough(questions + attributes_query, &query.bytes);
        query.bytes += attributes_query;
        query.attributes = 2;
        break;
    case route_screen:
        break;  // half blocks whatever the terminal outside says
    }
    return query;
}

}  // namespace

terminal_query query_for(terminal_route route, bool passthrough, const char* term)
{
    if (is_eterm(term)) {
        return terminal_query{};  // nothing to ask: its coloured spaces at once
    }
    return asked(route, passthrough, kitty_query() + size_queries + graphics_query);
}

terminal_query size_query_for(terminal_route route, bool passthrough)
{
    return asked(route, passthrough, std::string(size_queries) + graphics_query);
}

bool ask_once_more(terminal_route route, const terminal_query& query, const terminal_answers& answers)
{
    // tmux may keep the outer device attributes for itself while it waits
    // for its own, so their absence alone says nothing: what else the
    // terminal outside tells shows that the question reached it.
    const bool told = answers.kitty || answers.cell_width > 0 || answers.text_width > 0 ||
                      answers.window_columns > 0 || answers.graphic_width > 0;
    return route == route_tmux && answers.attributes > 0 && answers.attributes < query.attributes && !told;
}

namespace {

// A size told (both sides, 0 when not) over the one known.
void take_told(int width, int height, int* known_width, int* known_height)
{
    if (width > 0) {
        *known_width = width;
        *known_height = height;
    }
}

}  // namespace

void take_sizes(const terminal_answers& fresh, terminal_answers* answers)
{
    // A size not told again (a late answer, or one tmux kept) stays as told.
    take_told(fresh.cell_width, fresh.cell_height, &answers->cell_width, &answers->cell_height);
    take_told(fresh.text_width, fresh.text_height, &answers->text_width, &answers->text_height);
    take_told(fresh.window_columns, fresh.window_rows, &answers->window_columns, &answers->window_rows);
    take_told(fresh.graphic_width, fresh.graphic_height, &answers->graphic_width, &answers->graphic_height);
}

picture_format format_of(terminal_route route, bool passthrough, const terminal_answers& answers)
{
    if (route == route_screen || (route == route_tmux && !passthrough)) {
        return picture_symbols;
    }
    if (answers.kitty) {
        return picture_kitty;
    }
    return answers.sixel ? picture_sixel : picture_symbols;
}

bool geometry_of(const terminal_size& size, terminal_route route, const terminal_answers& answers,
                 cell_geometry* geometry)
{
    if (size.columns < 2 || size.rows < 2) {
        return false;
    }
    geometry->columns = size.columns;
    geometry->rows = size.rows;
    // The text area over the window's cells: the window's own answer, or,
    // where the terminal is ours directly, the size we were told.
    const int window_columns = answers.window_columns > 0 ? answers.window_columns
                                                          : route == route_direct ? size.columns : 0;
    const int window_rows = answers.window_rows > 0 ? answers.window_rows : route == route_direct ? size.rows : 0;
    const auto cell_fits = [](int width, int height) { return size_within(width, height, largest_cell); };
    // Where the terminal is ours directly, the pixels it sets for the pane
    // come before its text area's (Eterm counts its border and menu bar in
    // that: cells of 6 x 14 for 6 x 13).
    const bool own_pixels = route == route_direct && size.x_pixels > 0 && size.y_pixels > 0 &&
                            cell_fits(size.x_pixels / size.columns, size.y_pixels / size.rows);
    if (answers.cell_width > 0) {
        geometry->cell_width = answers.cell_width;
        geometry->cell_height = answers.cell_height;
    } else if (own_pixels) {  // NOLINT(bugprone-branch-clone): the same cells as the last fallback, first
        geometry->cell_width = size.x_pixels / size.columns;
        geometry->cell_height = size.y_pixels / size.rows;
    } else if (answers.text_width > 0 && window_columns > 0 && window_rows > 0 &&
               cell_fits(answers.text_width / window_columns, answers.text_height / window_rows)) {
        geometry->cell_width = answers.text_width / window_columns;
        geometry->cell_height = answers.text_height / window_rows;
    } else if (size.x_pixels > 0 && size.y_pixels > 0 &&
               cell_fits(size.x_pixels / size.columns, size.y_pixels / size.rows)) {
        geometry->cell_width = size.x_pixels / size.columns;
        geometry->cell_height = size.y_pixels / size.rows;
    } else {
        geometry->cell_width = assumed_cell_width;
        geometry->cell_height = assumed_cell_height;
    }
    if (geometry->cell_width < 1) geometry->cell_width = 1;
    if (geometry->cell_height < 1) geometry->cell_height = 1;
    geometry->graphic_width = answers.graphic_width;
    geometry->graphic_height = answers.graphic_height;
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
        // The nearest whole row, not the one below: a row short makes the
        // picture a few per cent too wide (1.38 instead of 1.33 at 80 x 24).
        long long rows = (static_cast<long long>(columns) * g.cell_width * 3 + 2LL * g.cell_height) /
                         (4LL * g.cell_height);
        if (rows > g.rows - 1) rows = g.rows - 1;
        if (rows > most_symbol_rows) rows = most_symbol_rows;
        if (columns < 1 || rows < 1) return false;
        place->column = (g.columns - columns) / 2;
        place->cell_columns = columns;
        place->cell_rows = static_cast<int>(rows);
        place->width = place->frame_width = columns;
        place->height = place->frame_height = 2 * place->cell_rows;
        place->text_row = place->cell_rows + 1;
        return true;
    }
    // A sixel frame covers whole cells and stays within the largest graphic
    // the terminal said it draws (xterm's 1000 x 1000 where it said none);
    // kitty draws what fits its window.
    const bool whole_cells = format == picture_sixel;
    const int graphic_width = g.graphic_width > 0 ? g.graphic_width : largest_graphic;
    const int graphic_height = g.graphic_height > 0 ? g.graphic_height : largest_graphic;
    int largest_width = largest_kitty_graphic;
    if (whole_cells) {
        const int most = graphic_width < largest_kitty_graphic ? graphic_width : largest_kitty_graphic;
        largest_width = most / g.cell_width * g.cell_width;
    }
    int width = fit.width < largest_width ? fit.width : largest_width;
    int height = width * 3 / 4;
    if (whole_cells) {
        const int most = graphic_height < largest_kitty_graphic ? graphic_height : largest_kitty_graphic;
        const int largest_height = most / g.cell_height * g.cell_height;
        if ((height + g.cell_height - 1) / g.cell_height * g.cell_height > largest_height) {
            height = largest_height;
            width = height * 4 / 3;
            height = width * 3 / 4;
        }
    }
    if (width < 4 || height < 3) return false;
    place->column = (area_width - width) / 2 / g.cell_width;
    place->cell_columns = (width + g.cell_width - 1) / g.cell_width;
    place->cell_rows = (height + g.cell_height - 1) / g.cell_height;
    place->width = width;
    place->height = height;
    place->frame_width = whole_cells ? place->cell_columns * g.cell_width : width;
    place->frame_height = whole_cells ? place->cell_rows * g.cell_height : height;
    place->text_row = place->cell_rows + 1 < g.rows ? place->cell_rows + 1 : g.rows;
    return true;
}
