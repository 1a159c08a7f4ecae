// The screen in a terminal. The format is found out once, when the picture
// opens: the kitty graphics query and Primary Device Attributes are sent
// together, and the answer to the latter, which nearly every terminal gives,
// ends the wait; a terminal that answers nothing costs 200 ms and gets block
// symbols. Inside tmux or screen the graphics would not pass through, so
// symbols it is.
#include "term_picture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chafa.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "picture_encode.h"
#include "screen.h"
#include "terminal.h"

namespace {

constexpr int answer_timeout_ms = 200;
// xterm draws no sixel image larger than 1000 x 1000 by default.
constexpr int largest_graphic = 1000;

int tty = -1;
picture_format format = picture_none;
ChafaCanvasMode symbol_colours = CHAFA_CANVAS_MODE_TRUECOLOR;
bool stdout_on_this_terminal;
int last_columns, last_rows, last_box[4];
int text_row = 1;
std::string frame;

void send(const std::string& data)
{
    terminal_write(tty, data.data(), data.size());
}

long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool inside_multiplexer()
{
    const char* term = std::getenv("TERM");
    return std::getenv("TMUX") != nullptr || std::getenv("STY") != nullptr ||
           (term != nullptr && (std::strncmp(term, "screen", 6) == 0 || std::strncmp(term, "tmux", 4) == 0));
}

// Finds ESC [ ? params c in bytes; true with its span when complete.
bool find_device_attributes(const std::string& bytes, size_t* start, size_t* end)
{
    size_t at = bytes.find("\x1b[?");
    while (at != std::string::npos) {
        size_t i = at + 3;
        while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) {
            ++i;
        }
        if (i < bytes.size() && bytes[i] == 'c') {
            *start = at;
            *end = i + 1;
            return true;
        }
        at = bytes.find("\x1b[?", at + 1);
    }
    return false;
}

bool has_parameter(const std::string& params, const char* wanted)
{
    size_t pos = 0;
    while (pos <= params.size()) {
        size_t next = params.find(';', pos);
        if (next == std::string::npos) next = params.size();
        if (params.compare(pos, next - pos, wanted) == 0) {
            return true;
        }
        pos = next + 1;
    }
    return false;
}

void remove_span(std::string* bytes, size_t start, size_t end)
{
    bytes->erase(start, end - start);
}

picture_format ask_terminal(bool multiplexer)
{
    terminal_begin_query(tty);
    std::string query;
    if (!multiplexer) {
        query += "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    }
    query += "\x1b[c";
    send(query);

    std::string answer;
    size_t da_start = 0;
    size_t da_end = 0;
    bool complete = false;
    const long deadline = now_ms() + answer_timeout_ms;
    while (!complete) {
        const long left = deadline - now_ms();
        if (left <= 0 || quit_requested()) {
            break;
        }
        pollfd p = {tty, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n = read(tty, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
        complete = find_device_attributes(answer, &da_start, &da_end);
    }
    terminal_end_query();

    picture_format found = picture_symbols;
    if (complete) {
        const std::string params = answer.substr(da_start + 3, da_end - da_start - 4);
        if (!multiplexer && has_parameter(params, "4")) {
            found = picture_sixel;
        }
        remove_span(&answer, da_start, da_end);
    }
    const size_t kitty = answer.find("\x1b_Gi=31;");
    if (kitty != std::string::npos) {
        const size_t end = answer.find("\x1b\\", kitty);
        if (end != std::string::npos) {
            if (!multiplexer && answer.compare(kitty + 8, 2, "OK") == 0) {
                found = picture_kitty;
            }
            remove_span(&answer, kitty, end + 2);
        }
    }
    // Keys typed while we listened are still keys.
    if (!answer.empty()) {
        terminal_push_input(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    }
    return found;
}

ChafaCanvasMode colours_of_terminal()
{
    const char* colorterm = std::getenv("COLORTERM");
    const char* term = std::getenv("TERM");
    if (colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
        return CHAFA_CANVAS_MODE_TRUECOLOR;
    }
    if (term != nullptr && std::strstr(term, "256") != nullptr) {
        return CHAFA_CANVAS_MODE_INDEXED_256;
    }
    return CHAFA_CANVAS_MODE_INDEXED_16;
}

// /dev/tty is a device of its own to fstat, so the test is whether fd is the
// controlling terminal: a terminal of this process's session.
bool is_controlling_terminal(int fd)
{
    return isatty(fd) && tcgetsid(fd) == getsid(0);
}

void move_cursor(std::string* out, int row, int column)
{
    char move[32];
    std::snprintf(move, sizeof move, "\x1b[%d;%dH", row, column);
    out->append(move);
}

// chafa matches each cell against 8 x 8 symbol bitmaps and colours each symbol
// with the average of what it covers, so a one-pixel line would fade or vanish.
// The screen is therefore reduced first to two pixels a cell, a line pixel
// winning over black, and each half-cell given to chafa as a uniform 8 x 4
// block: it then picks half blocks in the exact colours.
constexpr int symbol_cell = 8;

void symbols_frame(int box_columns, int box_rows, int left, std::string* out)
{
    const int width = box_columns * symbol_cell;
    const int height = box_rows * symbol_cell;
    static std::vector<uint8_t> halves;
    static std::vector<uint8_t> reduced;
    static std::vector<uint32_t> rgba;
    halves.resize(static_cast<size_t>(box_columns) * static_cast<size_t>(box_rows) * 2);
    reduced.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    rgba.resize(reduced.size());
    if (box_columns <= screen_width && box_rows * 2 <= screen_height) {
        reduce_screen(&screen_pixels[0][0], box_columns, box_rows * 2, halves.data());
    } else {
        scale_screen(&screen_pixels[0][0], box_columns, box_rows * 2, halves.data());
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            reduced[static_cast<size_t>(y * width + x)] =
                halves[static_cast<size_t>(y / (symbol_cell / 2) * box_columns + x / symbol_cell)];
        }
    }
    for (size_t i = 0; i < reduced.size(); ++i) {
        const uint32_t c = ega_palette[reduced[i]];
        // Bytes R, G, B, A in memory.
        const uint8_t bytes[4] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                  static_cast<uint8_t>(c), 0xff};
        std::memcpy(&rgba[i], bytes, 4);
    }
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_SOLID |
                                                                         CHAFA_SYMBOL_TAG_SPACE));
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_canvas_mode(config, symbol_colours);
    chafa_canvas_config_set_geometry(config, box_columns, box_rows);
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(rgba.data()), width, height, width * 4);
    GString* printed = chafa_canvas_print(canvas, nullptr);
    int row = 1;
    const char* p = printed->str;
    while (*p != '\0') {
        const char* end = std::strchr(p, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        move_cursor(out, row++, left + 1);
        out->append(p, length);
        p += length;
        if (*p == '\n') ++p;
    }
    out->append("\x1b[0m");
    g_string_free(printed, TRUE);
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(symbols);
}

}  // namespace

bool picture_open()
{
    if (tty >= 0) {
        return true;
    }
    // Non-blocking, so that no write to a terminal that stopped reading can
    // keep the run from ending.
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (tty < 0) {
        return false;
    }
    const bool multiplexer = inside_multiplexer();
    format = ask_terminal(multiplexer);
    symbol_colours = colours_of_terminal();
    stdout_on_this_terminal = is_controlling_terminal(STDOUT_FILENO);
    last_columns = last_rows = 0;
    terminal_enter_picture(tty);
    return true;
}

void picture_close()
{
    if (tty < 0) {
        return;
    }
    terminal_leave_picture();
    close(tty);
    tty = -1;
    format = picture_none;
}

picture_format picture_shown_as()
{
    return format;
}

void picture_present(bool force)
{
    if (tty < 0 || (!force && !screen_changed)) {
        return;
    }
    screen_changed = false;
    winsize size = {};
    if (ioctl(tty, TIOCGWINSZ, &size) != 0 || size.ws_col < 2 || size.ws_row < 2) {
        return;
    }
    const int columns = size.ws_col;
    const int rows = size.ws_row;
    // Cell size in pixels; a terminal that does not say gets the common 8 x 16.
    int cell_w = size.ws_xpixel > 0 ? size.ws_xpixel / columns : 8;
    int cell_h = size.ws_ypixel > 0 ? size.ws_ypixel / rows : 16;
    if (cell_w < 1) cell_w = 1;
    if (cell_h < 1) cell_h = 1;
    // One row stays free below the picture, for text.
    const int room_w = columns * cell_w;
    const int room_h = (rows - 1) * cell_h;

    frame.clear();
    int box[4];
    if (format == picture_symbols) {
        int w = room_w < room_h * 4 / 3 ? room_w : room_h * 4 / 3;
        int box_columns = w / cell_w;
        int box_rows = box_columns * cell_w * 3 / 4 / cell_h;
        if (box_rows > rows - 1) box_rows = rows - 1;
        if (box_columns < 1 || box_rows < 1) return;
        box[0] = (columns - box_columns) / 2;
        box[1] = 0;
        box[2] = box_columns;
        box[3] = box_rows;
    } else {
        int w = room_w < room_h * 4 / 3 ? room_w : room_h * 4 / 3;
        if (w > largest_graphic) w = largest_graphic;
        const int h = w * 3 / 4;
        if (w < 4 || h < 3) return;
        box[0] = (room_w - w) / 2 / cell_w;
        box[1] = 0;
        box[2] = w;
        box[3] = h;
    }
    if (columns != last_columns || rows != last_rows || std::memcmp(box, last_box, sizeof box) != 0) {
        frame.append("\x1b[0m\x1b[2J");
        last_columns = columns;
        last_rows = rows;
        std::memcpy(last_box, box, sizeof box);
    }
    if (format == picture_symbols) {
        symbols_frame(box[2], box[3], box[0], &frame);
        text_row = box[3] + 1;
    } else {
        static std::vector<uint8_t> scaled;
        scaled.resize(static_cast<size_t>(box[2]) * static_cast<size_t>(box[3]));
        scale_screen(&screen_pixels[0][0], box[2], box[3], scaled.data());
        move_cursor(&frame, 1, box[0] + 1);
        if (format == picture_sixel) {
            encode_sixel(scaled.data(), box[2], box[3], &frame);
        } else {
            encode_kitty(scaled.data(), box[2], box[3], 0, 0, true, &frame);
        }
        text_row = (box[3] + cell_h - 1) / cell_h + 1;
    }
    if (text_row > rows) text_row = rows;
    send(frame);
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
