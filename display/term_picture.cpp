// The back end that shows the screen in a terminal. The format is found out
// once, when the picture opens: the kitty graphics query and Primary Device
// Attributes are sent together, and the answer to the latter, which nearly
// every terminal gives, ends the wait; a terminal that answers nothing costs
// a second and gets half blocks. Inside tmux or screen the graphics would not
// pass through, so symbols it is.
#include "term_picture.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture_encode.h"
#include "screen.h"
#include "terminal.h"

namespace {

// Where the picture's terminal sits: directly, behind tmux (whose
// passthrough can carry graphics to the terminal outside), or behind another
// multiplexer (screen), which only ever gets half blocks.
enum terminal_route { direct, behind_tmux, behind_screen };

// Only a terminal that never answers waits this long: the device attributes,
// which every terminal sends after any other answer, end the wait. A kitty
// started with an empty cache answers after up to a quarter of it.
constexpr int answer_timeout_ms = 1000;
// xterm draws no sixel image larger than 1000 x 1000 by default.
constexpr int largest_graphic = 1000;

int tty = -1;
picture_format format = picture_none;
colour_depth symbol_colours = colours_truecolour;
bool stdout_on_this_terminal;
int last_columns, last_rows, last_box[4];
int text_row = 1;
std::string frame;
uint32_t shown_version;
terminal_route route = direct;
int pane_left;  // behind tmux: the pane's top-left cell in the outer terminal
int pane_top;
int outer_cell_width;   // the terminal outside tmux, as it said; 0 when not
int outer_cell_height;

void send(const std::string& data)
{
    terminal_write(tty, data.data(), data.size());
}

terminal_route route_of_terminal()
{
    const char* term = std::getenv("TERM");
    if (std::getenv("TMUX") != nullptr) {
        return behind_tmux;
    }
    if (std::getenv("STY") != nullptr ||
        (term != nullptr && (std::strncmp(term, "screen", 6) == 0 || std::strncmp(term, "tmux", 4) == 0))) {
        return behind_screen;
    }
    return direct;
}

constexpr char kitty_query[] = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
constexpr char attributes_query[] = "\x1b[c";
constexpr char cell_size_query[] = "\x1b[16t";
// The picture, image data and all; the terminal keeps it until told.
constexpr char kitty_delete[] = "\x1b_Ga=d,d=I,i=1,q=2\x1b\\";
// Behind tmux: after tmux's own device attributes, the outer terminal's
// answer through the passthrough has this long to follow; without the
// passthrough it never does.
constexpr int passthrough_late_ms = 250;

// Where the pane sits in the terminal outside tmux, in cells: what passes
// through is drawn at the outer terminal's cursor, which tmux leaves where
// it likes, so the picture places itself. tmux says where its pane is.
bool pane_offset(int* left, int* top)
{
    const char* pane = std::getenv("TMUX_PANE");
    int out[2];
    if (pane == nullptr || pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char tmux[] = "tmux";
    char display[] = "display-message";
    char print[] = "-p";
    char target[] = "-t";
    char format_text[] = "#{pane_left} #{pane_top}";
    char* argv[] = {tmux, display, print, target, const_cast<char*>(pane), format_text, nullptr};
    pid_t child = -1;
    const bool spawned = posix_spawnp(&child, "tmux", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char text[64] = {};
    size_t got = 0;
    if (spawned) {
        // A tmux that does not answer within a second is not waited for.
        pollfd p = {out[0], POLLIN, 0};
        while (got < sizeof text - 1 && poll(&p, 1, 1000) > 0) {
            const ssize_t n = read(out[0], text + got, sizeof text - 1 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(out[0]);
    return std::sscanf(text, "%d %d", left, top) == 2;
}

picture_format ask_terminal()
{
    std::string query;
    terminal_answers answers;
    switch (route) {
    case direct:
        query = std::string(kitty_query) + attributes_query;
        answers = terminal_ask(tty, query.data(), query.size(), answer_timeout_ms, 1, answer_timeout_ms);
        break;
    case behind_tmux:
        // The outer terminal's answers come back through tmux, after tmux's
        // own answer to the plain query at the end.
        append_passthrough(kitty_query, &query);
        append_passthrough(cell_size_query, &query);
        append_passthrough(attributes_query, &query);
        query += attributes_query;
        answers = terminal_ask(tty, query.data(), query.size(), answer_timeout_ms, 2, passthrough_late_ms);
        outer_cell_width = answers.cell_width;
        outer_cell_height = answers.cell_height;
        if (answers.attributes < 2) {
            return picture_symbols;  // no passthrough, or nothing beyond tmux
        }
        break;
    case behind_screen:
        answers = terminal_ask(tty, attributes_query, sizeof attributes_query - 1, answer_timeout_ms, 1,
                               answer_timeout_ms);
        return picture_symbols;
    }
    if (answers.kitty) {
        return picture_kitty;
    }
    return answers.sixel ? picture_sixel : picture_symbols;
}

colour_depth colours_of_terminal()
{
    const char* colorterm = std::getenv("COLORTERM");
    const char* term = std::getenv("TERM");
    if (colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
        return colours_truecolour;
    }
    if (term != nullptr && std::strstr(term, "256") != nullptr) {
        return colours_256;
    }
    return colours_16;
}

void move_cursor(std::string* out, int row, int column)
{
    char move[32];
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row, column);
    out->append(move);
}

// No gain past one cell per screen column and one half cell per screen row;
// the cap also keeps memory small in a huge pane.
constexpr int most_symbol_columns = screen_width;
constexpr int most_symbol_rows = screen_height / 2;

// Half blocks: the screen reduced to two pixels a cell (a line pixel winning
// over black), each cell one colour over another.
void symbols_frame(int box_columns, int box_rows, int left, std::string* out)
{
    static std::vector<uint8_t> halves;
    halves.resize(static_cast<size_t>(box_columns) * static_cast<size_t>(box_rows) * 2);
    scale_screen(&screen_pixels[0][0], box_columns, box_rows * 2, halves.data());
    encode_half_blocks(halves.data(), box_columns, box_rows, left + 1, symbol_colours, out);
}

// The terminal's size in cells and the size of a cell in pixels.
struct cell_geometry {
    int columns;
    int rows;
    int cell_w;
    int cell_h;
};

bool measure_terminal(cell_geometry* g)
{
    winsize size = {};
    if (ioctl(tty, TIOCGWINSZ, &size) != 0 || size.ws_col < 2 || size.ws_row < 2) {
        return false;
    }
    g->columns = size.ws_col;
    g->rows = size.ws_row;
    // tmux reports no pixels: the terminal outside may have told us its
    // cells; one that does not say gets the common 8 x 16.
    const int told_w = outer_cell_width > 0 ? outer_cell_width : 8;
    const int told_h = outer_cell_height > 0 ? outer_cell_height : 16;
    g->cell_w = size.ws_xpixel > 0 ? size.ws_xpixel / g->columns : told_w;
    g->cell_h = size.ws_ypixel > 0 ? size.ws_ypixel / g->rows : told_h;
    if (g->cell_w < 1) g->cell_w = 1;
    if (g->cell_h < 1) g->cell_h = 1;
    return true;
}

// Where the picture goes: for symbols, column, row and size in cells; for
// graphics, the left column and the size in pixels. One row stays free below
// it, for text. False when there is no room at all.
bool place_picture(const cell_geometry& g, int box[4])
{
    const pixel_box fit = box_4_3_px(g.columns * g.cell_w, (g.rows - 1) * g.cell_h);
    if (format == picture_symbols) {
        int box_columns = fit.width / g.cell_w;
        if (box_columns > most_symbol_columns) box_columns = most_symbol_columns;
        int box_rows = box_columns * g.cell_w * 3 / 4 / g.cell_h;
        if (box_rows > g.rows - 1) box_rows = g.rows - 1;
        if (box_rows > most_symbol_rows) box_rows = most_symbol_rows;
        if (box_columns < 1 || box_rows < 1) return false;
        box[0] = (g.columns - box_columns) / 2;
        box[1] = 0;
        box[2] = box_columns;
        box[3] = box_rows;
        return true;
    }
    const int w = fit.width < largest_graphic ? fit.width : largest_graphic;
    const int h = w * 3 / 4;
    if (w < 4 || h < 3) return false;
    box[0] = (g.columns * g.cell_w - w) / 2 / g.cell_w;
    box[1] = 0;
    box[2] = w;
    box[3] = h;
    return true;
}

void graphics_frame(const int box[4], std::string* out)
{
    static std::vector<uint8_t> scaled;
    scaled.resize(static_cast<size_t>(box[2]) * static_cast<size_t>(box[3]));
    scale_screen(&screen_pixels[0][0], box[2], box[3], scaled.data());
    // The cursor at the picture's top-left cell. Behind tmux this places only
    // the pane's cursor; the picture places the outer one itself, below.
    move_cursor(out, 1, box[0] + 1);
    static std::string picture;
    picture.clear();
    if (format == picture_sixel) {
        encode_sixel(scaled.data(), box[2], box[3], &picture);
    } else {
        if (route == behind_tmux) {
            picture.append(kitty_delete);  // tmux redraws nothing of it
        }
        encode_kitty(scaled.data(), box[2], box[3], 0, 0, true, &picture);
    }
    if (route == behind_tmux) {
        static std::string placed;
        placed = "\x1b" "7";
        move_cursor(&placed, pane_top + 1, pane_left + box[0] + 1);
        placed += picture;
        placed += "\x1b" "8";
        append_passthrough(placed, out);
    } else {
        out->append(picture);
    }
}

// Sends the screen if it changed since it was last sent, or always when forced
// (after a resize or a continue).
void send_picture(bool force)
{
    if (tty < 0 || (!force && screen_version() == shown_version)) {
        return;
    }
    shown_version = screen_version();
    cell_geometry g;
    int box[4];
    if (!measure_terminal(&g) || !place_picture(g, box)) {
        return;
    }
    frame.clear();
    const bool moved = g.columns != last_columns || g.rows != last_rows || std::memcmp(box, last_box, sizeof box) != 0;
    if (moved) {
        // Black around the picture, also in a terminal with a light background.
        frame.append("\x1b[0;40m\x1b[2J\x1b[0m");
        last_columns = g.columns;
        last_rows = g.rows;
        std::memcpy(last_box, box, sizeof box);
    }
    // Where the pane is changes only with a resize (a redraw is forced then),
    // so tmux is asked then, not for every page.
    if (route == behind_tmux && format != picture_symbols && (moved || force) && !pane_offset(&pane_left, &pane_top)) {
        pane_left = pane_top = 0;
    }
    if (format == picture_symbols) {
        symbols_frame(box[2], box[3], box[0], &frame);
        text_row = box[3] + 1;
    } else {
        graphics_frame(box, &frame);
        text_row = (box[3] + g.cell_h - 1) / g.cell_h + 1;
    }
    if (text_row > g.rows) text_row = g.rows;
    send(frame);
}


// A terminal that says it can do nothing (TERM dumb or unset) gets no picture.
bool terminal_can_draw()
{
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

bool picture_open(const char* title)
{
    (void)title;  // a terminal's title is the user's own
    if (tty >= 0) {
        return true;
    }
    if (!terminal_can_draw()) {
        return false;
    }
    // Non-blocking, so that no write to a terminal that stopped reading can
    // keep the run from ending.
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (tty < 0) {
        return false;
    }
    route = route_of_terminal();
    outer_cell_width = outer_cell_height = 0;
    format = ask_terminal();
    if (route == behind_tmux && format == picture_kitty) {
        // tmux knows nothing of the picture: on every way out it is deleted.
        std::string farewell;
        append_passthrough(kitty_delete, &farewell);
        terminal_set_farewell(farewell.data(), farewell.size());
    }
    symbol_colours = colours_of_terminal();
    stdout_on_this_terminal = terminal_is_controlling(STDOUT_FILENO);
    last_columns = last_rows = 0;
    shown_version = screen_version() - 1;
    terminal_enter_picture(tty);
    return true;
}

void picture_close()
{
    if (tty < 0) {
        return;
    }
    terminal_leave_picture();
    terminal_set_farewell(nullptr, 0);
    close(tty);
    tty = -1;
    format = picture_none;
}

picture_format picture_shown_as()
{
    return format;
}

void picture_present()
{
    send_picture(false);
}

bool picture_wait_key(key_codes* key)
{
    key_wait wait = redraw_needed;
    for (bool force = false; wait == redraw_needed; force = true) {
        // A page whose next key is already there is not sent at all.
        if (force || !terminal_key_ready()) {
            send_picture(force);
        }
        wait = terminal_read_key(key);
    }
    return wait == got_key;
}

void picture_place_text()
{
    if (tty < 0 || !stdout_on_this_terminal) {
        return;
    }
    std::string move;
    move_cursor(&move, text_row, 1);
    move.append("\x1b[0m");
    send(move);
}
