// The terminal back end: the screen shown as a picture in the terminal. The
// format is found out once, when the picture opens: caps.cpp says what to
// ask and what the answers allow; here the query is sent, the picture placed
// and encoded, and the frames written (the sizes asked again after a resize
// under a graphic). Inside tmux, tmux is asked first (tmux.cpp) and the
// graphics go through its passthrough to the terminal outside, placed in the
// viewer's own pane.
#include "display/terminal/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/screen/scale.h"
#include "display/screen/screen.h"
#include "display/terminal/caps.h"
#include "display/terminal/formats.h"
#include "display/terminal/tmux.h"
#include "display/tty/input.h"
#include "display/tty/kitty_ids.h"
#include "display/tty/tty.h"

namespace {

// The terminal the picture is on and what it can show; set when the picture
// opens, cleared when it closes.
struct picture_terminal {
    int fd = -1;
    terminal_route route = route_direct;
    picture_format format = picture_none;
    colour_depth colours = colours_truecolour;
    bool half_blocks = true;        // the terminal has the half block's glyph
    terminal_answers answers = {};  // the cell size the terminal told, among them
    terminal_size answered_at = {};  // the terminal's size when it told its sizes
    bool passthrough = false;       // behind tmux: tmux passes sequences on for this pane
    bool stdout_here = false;       // standard output goes to this terminal too
};

// What was last shown, so that a page goes out only when it changed and the
// surround is cleared only when the picture moved.
struct shown_picture {
    uint32_t version = 0;
    cell_geometry geometry = {};
    picture_place place = {};
    int text_row = 1;
    // Behind tmux: the pane's top-left cell in the outer terminal.
    int pane_left = 0;
    int pane_top = 0;
    // kitty: the index in kitty_picture_ids of the picture on the screen, -1
    // for none.
    int kitty_shown = -1;
};

picture_terminal terminal;
shown_picture shown;

terminal_names names_from_environment()
{
    return terminal_names{std::getenv("TERM"), std::getenv("COLORTERM"), std::getenv("TMUX"), std::getenv("STY")};
}

constexpr char focus_reports_on[] = "\x1b[?1004h";
constexpr char focus_reports_off[] = "\x1b[?1004l";

void send(const std::string& data)
{
    tty_write(terminal.fd, data.data(), data.size());
}

terminal_answers ask(const terminal_query& query)
{
    if (query.bytes.empty()) {
        return terminal_answers{};
    }
    const terminal_answers answers =
        tty_ask(terminal.fd, query.bytes.data(), query.bytes.size(), query.timeout_ms, query.attributes);
    if (!ask_once_more(terminal.route, query, answers)) {
        return answers;
    }
    return tty_ask(terminal.fd, query.bytes.data(), query.bytes.size(), query.timeout_ms, query.attributes);
}

// Behind tmux, tmux is asked first: where the pane is, whether the
// passthrough reaches a terminal that takes it, and which terminal draws.
void ask_terminal(const terminal_names& names)
{
    tmux_pane pane = {};
    if (terminal.route == route_tmux && tmux_ask_pane(&pane)) {
        shown.pane_left = pane.left;
        shown.pane_top = pane.top;
        terminal.passthrough = tmux_passes_through(pane.passthrough, pane.client_term);
    }
    const char* drawing = drawing_terminal(names, terminal.route, pane.client_term);
    terminal.half_blocks = has_half_block(drawing);
    terminal.answers = ask(query_for(terminal.route, terminal.passthrough, drawing));
    terminal.format = format_of(terminal.route, terminal.passthrough, terminal.answers);
}

// Every picture of ours that kitty may still hold, deleted.
std::string kitty_farewell()
{
    std::string deletes;
    for (const int id : kitty_picture_ids) {
        append_kitty_delete(id, &deletes);
    }
    if (terminal.route != route_tmux) {
        return deletes;
    }
    std::string wrapped;
    append_passthrough(deletes, &wrapped);
    return wrapped;
}

void move_cursor(std::string* out, int row, int column)
{
    char move[32];
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row, column);
    out->append(move);
}

// Half blocks: the screen reduced to two pixels a cell (a line pixel winning
// over black), each cell one colour over another; without the half block's
// glyph, to one pixel a cell, each cell one colour (the cells keep the
// picture's shape, with half its rows).
void symbols_frame(const picture_place& place, std::string* out)
{
    static std::vector<uint8_t> reduced;
    const int rows = terminal.half_blocks ? place.height : place.cell_rows;
    reduced.resize(static_cast<size_t>(place.cell_columns) * static_cast<size_t>(rows));
    scale_screen(&screen_pixels[0][0], place.cell_columns, rows, reduced.data());
    if (terminal.half_blocks) {
        encode_half_blocks(reduced.data(), place.cell_columns, place.cell_rows, place.column + 1, terminal.colours,
                           out);
    } else {
        encode_colour_cells(reduced.data(), place.cell_columns, place.cell_rows, place.column + 1,
                            terminal.colours, out);
    }
}

// The screen scaled into the picture's box at the frame's top left, black
// filling the rest of the frame.
const uint8_t* frame_pixels(const picture_place& place)
{
    static std::vector<uint8_t> scaled;
    static std::vector<uint8_t> framed;
    scaled.resize(static_cast<size_t>(place.width) * static_cast<size_t>(place.height));
    scale_screen(&screen_pixels[0][0], place.width, place.height, scaled.data());
    if (place.frame_width == place.width && place.frame_height == place.height) {
        return scaled.data();
    }
    const auto frame_width = static_cast<size_t>(place.frame_width);
    framed.assign(frame_width * static_cast<size_t>(place.frame_height), 0);
    for (size_t y = 0; y < static_cast<size_t>(place.height); ++y) {
        std::memcpy(&framed[y * frame_width], &scaled[y * static_cast<size_t>(place.width)],
                    static_cast<size_t>(place.width));
    }
    return framed.data();
}

void graphics_frame(const picture_place& place, std::string* out)
{
    const uint8_t* pixels = frame_pixels(place);
    // The cursor at the picture's top-left cell. Behind tmux this places only
    // the pane's cursor; the picture places the outer one itself, below.
    move_cursor(out, 1, place.column + 1);
    static std::string image;
    image.clear();
    if (terminal.format == picture_sixel) {
        encode_sixel(pixels, place.frame_width, place.frame_height, &image);
    } else {
        // The new page goes up under the other id, over the old one, which
        // is deleted only then: kitty never shows a frame without a page.
        const int next = shown.kitty_shown == 0 ? 1 : 0;
        encode_kitty(pixels, place.frame_width, place.frame_height, kitty_picture_ids[next], &image);
        if (shown.kitty_shown >= 0) {
            append_kitty_delete(kitty_picture_ids[shown.kitty_shown], &image);
        }
        shown.kitty_shown = next;
    }
    if (terminal.route == route_tmux) {
        static std::string placed;
        placed = "\x1b" "7";
        move_cursor(&placed, shown.pane_top + 1, shown.pane_left + place.column + 1);
        placed += image;
        placed += "\x1b" "8";
        append_passthrough(placed, out);
    } else {
        out->append(image);
    }
}

bool same_place(const picture_place& a, const picture_place& b)
{
    return a.column == b.column && a.cell_columns == b.cell_columns && a.cell_rows == b.cell_rows &&
           a.width == b.width && a.height == b.height;
}

bool measure_terminal(terminal_size* size)
{
    winsize told = {};
    if (ioctl(terminal.fd, TIOCGWINSZ, &told) != 0) {
        return false;
    }
    *size = terminal_size{told.ws_col, told.ws_row, told.ws_xpixel, told.ws_ypixel};
    return true;
}

bool same_size(const terminal_size& a, const terminal_size& b)
{
    return a.columns == b.columns && a.rows == b.rows && a.x_pixels == b.x_pixels && a.y_pixels == b.y_pixels;
}

// A graphic is sized by what the terminal told of its window, which a
// resize makes stale: the sizes are asked again then.
void ask_sizes_again(const terminal_size& size)
{
    if (terminal.format == picture_symbols || same_size(size, terminal.answered_at)) {
        return;
    }
    terminal.answered_at = size;
    take_sizes(ask(size_query_for(terminal.route, terminal.passthrough)), &terminal.answers);
}

// Sends the screen if it changed since it was last sent, or always when forced
// (after a resize or a continue).
void send_picture(bool force)
{
    if (terminal.fd < 0 || (!force && screen_version() == shown.version)) {
        return;
    }
    shown.version = screen_version();
    terminal_size size;
    if (!measure_terminal(&size)) {
        return;
    }
    ask_sizes_again(size);
    cell_geometry g;
    picture_place place;
    if (!geometry_of(size, terminal.route, terminal.answers, &g)) {
        return;
    }
    // A graphic that cannot fit (a cell taller than the largest picture the
    // terminal draws) is drawn in half blocks instead.
    picture_format format = terminal.format;
    if (!place_picture(format, g, &place)) {
        format = picture_symbols;
        if (!place_picture(format, g, &place)) {
            return;
        }
    }
    static std::string frame;
    frame.clear();
    const bool moved = g.columns != shown.geometry.columns || g.rows != shown.geometry.rows ||
                       !same_place(place, shown.place);
    if (moved) {
        // True black around the picture, also in a terminal with a light
        // background or a grey "black".
        frame.append(black_background(terminal.colours));
        frame.append("\x1b[2J\x1b[0m");
        if (terminal.route == route_screen) {
            // screen erases in the terminal's default colour (defbce off):
            // the cells are written black instead.
            encode_black_cells(g.columns, g.rows, black_background(terminal.colours), &frame);
        }
        shown.geometry = g;
        shown.place = place;
    }
    // Where the pane is changes only with a resize (a redraw is forced then),
    // so tmux is asked then, not for every page; the first was asked at open.
    tmux_pane pane = {};
    if (terminal.route == route_tmux && format != picture_symbols && force && tmux_ask_pane(&pane)) {
        shown.pane_left = pane.left;
        shown.pane_top = pane.top;
    }
    if (format == picture_symbols) {
        symbols_frame(place, &frame);
    } else {
        graphics_frame(place, &frame);
    }
    shown.text_row = place.text_row;
    send(frame);
}

}  // namespace

bool terminal_open(const char* title)
{
    (void)title;  // a terminal's title is the user's own
    if (terminal.fd >= 0) {
        return true;
    }
    const terminal_names names = names_from_environment();
    if (!terminal_can_draw(names)) {
        return false;
    }
    terminal.fd = tty_open_picture_terminal();
    if (terminal.fd < 0) {
        return false;
    }
    terminal.route = route_of(names);
    shown = shown_picture{};
    shown.version = screen_version() - 1;
    // The query goes to the alternate screen: a terminal that prints what it
    // does not understand prints it there, under the first picture.
    tty_enter_picture(terminal.fd);
    ask_terminal(names);
    measure_terminal(&terminal.answered_at);
    std::string farewell;
    if (redraw_on_focus(terminal.route, terminal.format)) {
        send(focus_reports_on);
        farewell = focus_reports_off;
    }
    if (terminal.format == picture_kitty) {
        // kitty keeps pictures apart from text (and tmux knows nothing of
        // them): on every way out they are deleted.
        farewell += kitty_farewell();
    }
    if (!farewell.empty()) {
        tty_set_farewell(farewell.data(), farewell.size());
    }
    terminal.colours = colours_of(names, terminal.route);
    terminal.stdout_here = tty_same_terminal(STDOUT_FILENO, terminal.fd);
    return true;
}

void terminal_close()
{
    if (terminal.fd < 0) {
        return;
    }
    tty_leave_picture();
    tty_set_farewell(nullptr, 0);
    close(terminal.fd);
    terminal = picture_terminal{};
}

void terminal_present()
{
    send_picture(false);
}

bool terminal_wait_key(key_codes* key)
{
    key_wait wait = redraw_needed;
    for (bool force = false; wait == redraw_needed; force = true) {
        // A page whose next key is already there is not sent at all.
        if (force || !tty_key_ready()) {
            send_picture(force);
        }
        wait = tty_read_key(key);
    }
    return wait == got_key;
}

void terminal_place_text()
{
    if (terminal.fd < 0 || !terminal.stdout_here) {
        return;
    }
    std::string move;
    move_cursor(&move, shown.text_row, 1);
    move.append("\x1b[0m");
    send(move);
}
