// Terminal input decoding for xterm, tmux and the Linux console, keys and
// query replies alike. Each parser answers complete (bytes taken), partial (0)
// or not mine (-1); the key tables hold only data.
#include "display/tty/decode.h"

#include "display/terminal/kitty_ids.h"
#include "display/text/utf8.h"

namespace {

constexpr uint8_t esc = 0x1b;
// Longer than any key sequence a terminal sends; past it, the bytes are junk
// and are taken as one unknown key so that the input never stalls.
constexpr size_t longest_sequence = 32;

// CSI and SS3 sequences that end in a letter: ESC [ A, ESC O P, ESC [ 1 ; 5 D.
constexpr key_map<uint8_t> letter_keys[] = {
    {'A', scan_up},   {'B', scan_down}, {'C', scan_right}, {'D', scan_left}, {'E', scan_centre},
    {'H', scan_home}, {'F', scan_end},  {'P', scan_f1},    {'Q', scan_f2},   {'R', scan_f3},
    {'S', scan_f4},   {'Z', scan_shift_tab},
};

// ESC [ n ~ as xterm, tmux and the Linux console send them.
constexpr key_map<unsigned> tilde_keys[] = {
    {1, scan_home},  {2, scan_insert}, {3, scan_delete}, {4, scan_end},   {5, scan_page_up},
    {6, scan_page_down}, {7, scan_home}, {8, scan_end},  {11, scan_f1},   {12, scan_f2},
    {13, scan_f3},   {14, scan_f4},    {15, scan_f5},    {17, scan_f6},   {18, scan_f7},
    {19, scan_f8},   {20, scan_f9},    {21, scan_f10},   {23, scan_f11},  {24, scan_f12},
};

// The Linux console's F1 to F5: ESC [ [ A to E.
constexpr key_map<uint8_t> console_keys[] = {
    {'A', scan_f1}, {'B', scan_f2}, {'C', scan_f3}, {'D', scan_f4}, {'E', scan_f5},
};

// The keypad in application mode: ESC O M is Enter, ESC O p is 0, and so on.
constexpr key_map<uint8_t> keypad_chars[] = {
    {'M', code_enter}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'},
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'},
    {'w', '7'}, {'x', '8'}, {'y', '9'},
};

struct decoding {
    key_codes* key;
    terminal_reply* reply;
};

void set_reply(decoding* out, reply_kind kind)
{
    set_no_key(out->key);
    *out->reply = terminal_reply{};
    out->reply->kind = kind;
}

// A sequence that no table knows still counts as one key, never as Escape.
void set_unknown(key_codes* key, uint8_t last_byte)
{
    set_key_char(key, last_byte == esc ? static_cast<uint8_t>('?') : last_byte);
}

template <typename From, size_t N, typename Wanted>
bool set_scan_from(const key_map<From> (&table)[N], Wanted wanted, key_codes* key)
{
    uint8_t scan = 0;
    if (!look_up_key(table, wanted, &scan)) {
        return false;
    }
    set_key_scan(key, scan);
    return true;
}

// The numbers of a CSI sequence's parameters, the first four of them.
struct csi_numbers {
    unsigned value[4];
    int count;
    bool has_four;  // any parameter is exactly 4 (sixel in device attributes)
};

void read_numbers(const uint8_t* bytes, size_t begin, size_t end, csi_numbers* numbers)
{
    *numbers = csi_numbers{};
    unsigned current = 0;
    bool digits = false;
    for (size_t i = begin; i <= end; ++i) {
        const bool last = i == end;
        if (!last && bytes[i] >= '0' && bytes[i] <= '9') {
            if (current < 100000) {
                current = current * 10 + static_cast<unsigned>(bytes[i] - '0');
            }
            digits = true;
            continue;
        }
        if (digits && current == 4) {
            numbers->has_four = true;
        }
        if (numbers->count < 4) {
            numbers->value[numbers->count] = digits ? current : 0;
        }
        ++numbers->count;
        current = 0;
        digits = false;
    }
}

// The CSI sequences that are replies rather than keys: device attributes,
// the window sizes of ESC [ 14 t, ESC [ 16 t and ESC [ 18 t, and the sixel
// geometry of ESC [ ? 2 ; 1 S. True when bytes are one.
bool set_csi_reply(const uint8_t* bytes, size_t final_at, decoding* out)
{
    const uint8_t final_byte = bytes[final_at];
    csi_numbers numbers;
    if (final_at == 2 && (final_byte == 'I' || final_byte == 'O')) {
        set_reply(out, final_byte == 'I' ? reply_focus_in : reply_focus_out);
        return true;
    }
    if (bytes[2] == '?' && final_byte == 'c') {
        read_numbers(bytes, 3, final_at, &numbers);
        set_reply(out, reply_device_attributes);
        out->reply->sixel = numbers.has_four;
        return true;
    }
    if (bytes[2] == '?' && final_byte == 'S') {
        // Item 2 (sixel geometry), status 0 (success); any other is no size.
        read_numbers(bytes, 3, final_at, &numbers);
        if (numbers.count == 4 && numbers.value[0] == 2 && numbers.value[1] == 0) {
            set_reply(out, reply_graphics_size);
            out->reply->width = static_cast<int>(numbers.value[2]);
            out->reply->height = static_cast<int>(numbers.value[3]);
            return true;
        }
        return false;
    }
    if (final_byte == 't' && bytes[2] >= '0' && bytes[2] <= '9') {
        read_numbers(bytes, 2, final_at, &numbers);
        const unsigned which = numbers.value[0];
        if (numbers.count == 3 && (which == 4 || which == 6 || which == 8)) {
            set_reply(out, which == 4 ? reply_text_area_size : which == 6 ? reply_cell_size : reply_window_chars);
            out->reply->height = static_cast<int>(numbers.value[1]);
            out->reply->width = static_cast<int>(numbers.value[2]);
            return true;
        }
    }
    return false;
}

// A CSI whose parameters begin with one of these is private: only replies
// (device attributes, ESC [ > for the secondary ones) come so.
bool is_private(uint8_t b)
{
    return b == '?' || b == '>' || b == '=';
}

// The kitty keyboard protocol's ESC [ code ; modifiers u: the key of that
// character code; Escape is ESC [ 27 u.
void set_kitty_key(unsigned code, key_codes* key)
{
    if (code == 127) {
        set_key_char(key, code_backspace);
    } else if (code <= 0xff) {
        set_key_char(key, static_cast<uint8_t>(code));
    } else {
        set_key_char(key, ' ');  // a key of its own with no PC character
    }
}

// ESC [ params final, where params are digits and ';' (modifiers such as
// ESC [ 1 ; 5 D give the key without them), and ESC [ [ X.
long parse_csi(const uint8_t* bytes, size_t length, decoding* out)
{
    if (length < 3) {
        return 0;
    }
    if (bytes[2] == '[') {
        if (length < 4) {
            return 0;
        }
        if (!set_scan_from(console_keys, bytes[3], out->key)) {
            set_unknown(out->key, bytes[3]);
        }
        return 4;
    }
    unsigned first_number = 0;
    bool in_first = true;
    bool plain = true;  // parameters of digits, ';' and ':' only
    // A private sequence is a reply, which can be long: xterm's device
    // attributes list a dozen features.
    const size_t longest = is_private(bytes[2]) ? longest_answer : longest_sequence;
    for (size_t i = 2; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b >= '0' && b <= '9') {
            if (in_first && first_number < 1000) {
                first_number = first_number * 10 + (b - '0');
            }
        } else if (b >= 0x20 && b <= 0x3f) {
            in_first = false;  // ';', '?', intermediates
            plain = plain && (b == ';' || b == ':');
        } else if (b >= 0x40 && b <= 0x7e) {
            if (set_csi_reply(bytes, i, out)) {
                return static_cast<long>(i + 1);
            }
            if (is_private(bytes[2])) {
                set_reply(out, reply_other);  // a reply to somebody else's query
                return static_cast<long>(i + 1);
            }
            if (b == 'u' && plain) {
                set_kitty_key(first_number, out->key);
                return static_cast<long>(i + 1);
            }
            const bool known = b == '~' ? set_scan_from(tilde_keys, first_number, out->key)
                                        : set_scan_from(letter_keys, b, out->key);
            if (!known) {
                set_unknown(out->key, b);
            }
            return static_cast<long>(i + 1);
        } else {
            // A control byte cuts the sequence short: it was junk up to here.
            set_unknown(out->key, bytes[i - 1]);
            return static_cast<long>(i);
        }
        if (i + 1 >= longest) {
            if (is_private(bytes[2])) {
                set_reply(out, reply_cut_csi);
            } else {
                set_unknown(out->key, b);
            }
            return static_cast<long>(i + 1);
        }
    }
    return 0;
}

// ESC O final, possibly with a modifier digit before the final (ESC O 5 P).
long parse_ss3(const uint8_t* bytes, size_t length, key_codes* key)
{
    size_t i = 2;
    while (i < length && i < 4 && bytes[i] >= '0' && bytes[i] <= '9') {
        ++i;
    }
    if (i >= length) {
        return 0;
    }
    const uint8_t b = bytes[i];
    if (b < 0x40 || b > 0x7e) {
        set_unknown(key, bytes[i - 1]);
        return static_cast<long>(i);
    }
    uint8_t code = 0;
    if (set_scan_from(letter_keys, b, key)) {
        // a cursor or function key
    } else if (look_up_key(keypad_chars, b, &code)) {
        set_key_char(key, code);
    } else {
        set_unknown(key, b);
    }
    return static_cast<long>(i + 1);
}

bool starts_with(const uint8_t* bytes, size_t length, const char* text)
{
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (i >= length || bytes[i] != static_cast<uint8_t>(text[i])) {
            return false;
        }
    }
    return true;
}

// "i=N;OK" with N our query's id: kitty can show our pictures.
bool is_query_ok(const uint8_t* bytes, size_t length)
{
    if (!starts_with(bytes, length, "i=")) {
        return false;
    }
    unsigned id = 0;
    size_t i = 2;
    for (; i < length && bytes[i] >= '0' && bytes[i] <= '9' && id < 100000; ++i) {
        id = id * 10 + static_cast<unsigned>(bytes[i] - '0');
    }
    return i > 2 && id == kitty_query_id && starts_with(bytes + i, length - i, ";OK");
}

// ESC _ G ... ESC \: the kitty terminal's reply to a graphics command.
long parse_graphics_answer(const uint8_t* bytes, size_t length, decoding* out)
{
    if (length < 3) {
        return 0;
    }
    for (size_t i = 3; i < length; ++i) {
        const bool ended = bytes[i] == 0x07 || (bytes[i] == '\\' && bytes[i - 1] == esc);
        if (ended || i + 1 >= longest_answer) {
            set_reply(out, reply_kitty_graphics);
            out->reply->kitty_ok = is_query_ok(bytes + 3, i - 3);
            return static_cast<long>(i + 1);
        }
    }
    return 0;
}

// The introducers of the strings a terminal sends (OSC, DCS, PM, SOS; APC
// is ESC _), which end at BEL or ST (ESC \\).
bool is_string_introducer(uint8_t b)
{
    return b == ']' || b == 'P' || b == '^' || b == 'X' || b == '_';
}

// Where a string's end is in bytes[from, length): the index after BEL or ST,
// or 0 when it has not come yet.
size_t string_end(const uint8_t* bytes, size_t from, size_t length)
{
    for (size_t i = from; i < length; ++i) {
        if (bytes[i] == 0x07) {
            return i + 1;
        }
        if (bytes[i] == '\\' && i > 0 && bytes[i - 1] == esc) {
            return i + 1;
        }
    }
    return 0;
}

// ESC ] ... ST and its like: a reply (a colour, a status string), never keys.
long parse_string(const uint8_t* bytes, size_t length, decoding* out)
{
    if (length < 3) {
        return 0;
    }
    const size_t end = string_end(bytes, 2, length);
    if (end > 0) {
        set_reply(out, reply_other);
        return static_cast<long>(end);
    }
    if (length >= longest_answer) {
        set_reply(out, reply_cut_string);
        return static_cast<long>(length);
    }
    return 0;
}

long parse_escape(const uint8_t* bytes, size_t length, decoding* out)
{
    if (bytes[0] != esc) {
        return -1;
    }
    if (length < 2) {
        return 0;
    }
    switch (bytes[1]) {
    case '[':
        return parse_csi(bytes, length, out);
    case 'O':
        return parse_ss3(bytes, length, out->key);
    case '_':
        if (length >= 3 && bytes[2] != 'G') {
            return parse_string(bytes, length, out);
        }
        return parse_graphics_answer(bytes, length, out);
    case ']':
    case 'P':
    case '^':
    case 'X':
        return parse_string(bytes, length, out);
    default:
        // Escape with more bytes behind it in the same read (typed while a
        // page was still being sent, or an Alt+key): Escape, then the bytes
        // as keys of their own.
        set_key_char(out->key, esc);
        return 1;
    }
}

// A character beyond ASCII: all of its UTF-8 bytes make one key, Latin-1 as
// itself and anything else as '?'.
long parse_utf8(const uint8_t* bytes, size_t length, key_codes* key)
{
    if (bytes[0] < 0x80) {
        return -1;
    }
    uint32_t point = 0;
    size_t used = 0;
    switch (decode_utf8(bytes, length, &point, &used)) {
    case utf8_character:
        set_key_char(key, point <= 0xff ? static_cast<uint8_t>(point) : static_cast<uint8_t>('?'));
        return static_cast<long>(used);
    case utf8_partial:
        return 0;
    case utf8_ill_formed:
        break;
    }
    return -1;
}

}  // namespace

size_t decode_terminal_key(const uint8_t* bytes, size_t length, bool no_more_bytes, key_codes* key,
                           terminal_reply* reply)
{
    terminal_reply unused;
    decoding out = {key, reply != nullptr ? reply : &unused};
    out.reply->kind = reply_none;
    long taken = parse_escape(bytes, length, &out);
    if (taken < 0) {
        taken = parse_utf8(bytes, length, key);
    }
    if (taken > 0) {
        return static_cast<size_t>(taken);
    }
    if (taken == 0 && !no_more_bytes) {
        return 0;
    }
    if (taken == 0 && is_reply_start(bytes, length)) {
        set_reply(&out, reply_other);  // a reply the input ended in
        return length;
    }
    // A single byte, or the start of a sequence that never finished.
    switch (bytes[0]) {
    case 0x00:
        set_key_scan(key, scan_ctrl_at);  // Ctrl+Space, which the BIOS gives as Ctrl+@
        break;
    case 0x7f:
        set_key_char(key, code_backspace);  // terminals send DEL for Backspace
        break;
    case '\n':
        set_key_char(key, code_enter);  // Enter, where the terminal maps it to a line feed
        break;
    default:
        set_key_char(key, bytes[0]);
        break;
    }
    return 1;
}

bool is_reply_start(const uint8_t* bytes, size_t length)
{
    if (length < 3 || bytes[0] != esc) {
        return false;
    }
    if (is_string_introducer(bytes[1])) {
        return true;
    }
    if (bytes[1] != '[') {
        return false;
    }
    if (is_private(bytes[2])) {
        return true;
    }
    int separators = 0;
    for (size_t i = 2; i < length; ++i) {
        separators += bytes[i] == ';';
    }
    // Keys carry at most a modifier after one ';' (kitty's with text aside);
    // the size replies carry two.
    return separators >= 2;
}

size_t skip_reply_rest(reply_kind cut, const uint8_t* bytes, size_t length, bool* ended)
{
    *ended = false;
    if (cut == reply_cut_string) {
        // ST may straddle the cut: a lone backslash first ends it too.
        if (length > 0 && bytes[0] == '\\') {
            *ended = true;
            return 1;
        }
        const size_t end = string_end(bytes, 0, length);
        *ended = end > 0;
        return end > 0 ? end : length;
    }
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] >= 0x40 && bytes[i] <= 0x7e) {
            *ended = true;
            return i + 1;
        }
    }
    return length;
}
