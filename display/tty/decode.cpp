// Terminal input decoding for xterm, tmux and the Linux console, keys and
// query replies alike, in 7-bit and 8-bit forms. Each parser answers complete
// (bytes taken), partial (0) or not mine (-1); the key tables hold only data.
#include "display/tty/decode.h"

#include "display/text/utf8.h"
#include "display/tty/kitty_ids.h"

namespace {

constexpr uint8_t esc = 0x1b;
constexpr uint8_t bel = 0x07;
constexpr uint8_t string_terminator = 0x9c;  // ST's 8-bit form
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

// The 8-bit forms of the introducers, each as the byte after ESC in its
// 7-bit form: CSI, SS3, OSC, DCS, APC, PM, SOS.
constexpr key_map<uint8_t> c1_introducers[] = {
    {0x9b, '['}, {0x8f, 'O'}, {0x9d, ']'}, {0x90, 'P'}, {0x9f, '_'}, {0x9e, '^'}, {0x98, 'X'},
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

// A sequence that is none after all (a string an ESC broke off): its first
// byte is a key of its own, Escape for ESC, and the rest are keys after it.
long set_first_byte_key(const uint8_t* bytes, decoding* out)
{
    set_key_char(out->key, bytes[0]);
    return 1;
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

// What starts a sequence: ESC and the byte after it, or that byte's 8-bit
// form alone. kind is the byte after ESC ('[' for CSI); body is where the
// sequence's own bytes begin.
struct introducer {
    uint8_t kind;
    size_t body;
};

// 1 with *found set, 0 for a lone ESC (more may come), -1 for no sequence.
int introducer_of(const uint8_t* bytes, size_t length, introducer* found)
{
    uint8_t kind = 0;
    if (bytes[0] == esc) {
        if (length < 2) {
            return 0;
        }
        *found = introducer{bytes[1], 2};
        return 1;
    }
    if (look_up_key(c1_introducers, bytes[0], &kind)) {
        *found = introducer{kind, 1};
        return 1;
    }
    return -1;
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
// the window sizes of ESC [ 14 t, ESC [ 16 t and ESC [ 18 t, the sixel
// geometry of ESC [ ? 2 ; 1 S, and the focus reports ESC [ I and ESC [ O
// (tmux's, with its focus-events on). bytes[body] is the first byte after
// the introducer. True when bytes are one.
bool set_csi_reply(const uint8_t* bytes, size_t body, size_t final_at, decoding* out)
{
    const uint8_t final_byte = bytes[final_at];
    csi_numbers numbers;
    if (final_at == body && (final_byte == 'I' || final_byte == 'O')) {
        set_reply(out, final_byte == 'I' ? reply_focus_in : reply_focus_out);
        return true;
    }
    if (bytes[body] == '?' && final_byte == 'c') {
        read_numbers(bytes, body + 1, final_at, &numbers);
        set_reply(out, reply_device_attributes);
        out->reply->sixel = numbers.has_four;
        return true;
    }
    if (bytes[body] == '?' && final_byte == 'S') {
        // Item 2 (sixel geometry), status 0 (success); any other is no size.
        read_numbers(bytes, body + 1, final_at, &numbers);
        if (numbers.count == 4 && numbers.value[0] == 2 && numbers.value[1] == 0) {
            set_reply(out, reply_graphics_size);
            out->reply->width = static_cast<int>(numbers.value[2]);
            out->reply->height = static_cast<int>(numbers.value[3]);
            return true;
        }
        return false;
    }
    if (final_byte == 't' && bytes[body] >= '0' && bytes[body] <= '9') {
        read_numbers(bytes, body, final_at, &numbers);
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
// (device attributes, ESC [ > for the secondary ones) and SGR mouse
// reports (ESC [ <) come so.
bool is_private(uint8_t b)
{
    return b >= '<' && b <= '?';
}

// The kitty keyboard protocol's keys that a PC keyboard's BIOS gives nothing
// for: Caps Lock, Scroll Lock and Num Lock, and the modifiers alone (left
// Shift to ISO Level 5 Shift).
bool is_kitty_lone_modifier(unsigned code)
{
    return (code >= 57358 && code <= 57360) || (code >= 57441 && code <= 57454);
}

// The kitty keyboard protocol's event type: the sub-parameter after the
// modifiers (ESC [ 97 ; 1 : 3 u), 1 (a press) when there is none; 3 is a
// release, which no key is.
unsigned kitty_event(const uint8_t* bytes, size_t body, size_t final_at)
{
    size_t i = body;
    while (i < final_at && bytes[i] != ';') {
        ++i;  // the key's code, with its alternates after ':'
    }
    for (++i; i < final_at && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        // the modifiers
    }
    if (i >= final_at || bytes[i] != ':') {
        return 1;
    }
    unsigned event = 0;
    for (++i; i < final_at && bytes[i] >= '0' && bytes[i] <= '9' && event < 1000; ++i) {
        event = event * 10 + static_cast<unsigned>(bytes[i] - '0');
    }
    return event;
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

// What a CSI with all its parameters and its final byte at final_at is.
// plain: its parameters are digits, ';' and ':' only.
long finish_csi(const uint8_t* bytes, size_t length, size_t body, size_t final_at, unsigned first_number,
                bool plain, int separators, decoding* out)
{
    const uint8_t b = bytes[final_at];
    const long after = static_cast<long>(final_at + 1);
    if (set_csi_reply(bytes, body, final_at, out)) {
        return after;
    }
    if (is_private(bytes[body])) {
        set_reply(out, reply_other);  // a reply to somebody else's query, an SGR mouse report
        return after;
    }
    if (b == 'M' && final_at == body) {
        // An X10 mouse report: the button and the place follow, a byte each.
        if (length < final_at + 4) {
            return 0;
        }
        if (bytes[final_at + 1] >= 0x20 && bytes[final_at + 2] >= 0x20 && bytes[final_at + 3] >= 0x20) {
            set_reply(out, reply_other);
            return after + 3;
        }
    }
    const bool urxvt_mouse = b == 'M' && plain && separators == 2;
    const bool paste_marker = b == '~' && separators == 0 && (first_number == 200 || first_number == 201);
    const bool released = plain && kitty_event(bytes, body, final_at) == 3;
    if (urxvt_mouse || paste_marker || released || (b == 'u' && plain && is_kitty_lone_modifier(first_number))) {
        set_reply(out, reply_other);  // a mode the viewer never turns on
        return after;
    }
    if (b == 'u' && plain) {
        set_kitty_key(first_number, out->key);
        return after;
    }
    const bool known = b == '~' ? set_scan_from(tilde_keys, first_number, out->key)
                                : set_scan_from(letter_keys, b, out->key);
    if (!known) {
        set_unknown(out->key, b);
    }
    return after;
}

// CSI params final, where params are digits and ';' (modifiers such as
// ESC [ 1 ; 5 D give the key without them), and ESC [ [ X.
long parse_csi(const uint8_t* bytes, size_t length, size_t body, decoding* out)
{
    if (length <= body) {
        return 0;
    }
    if (bytes[body] == '[') {
        if (length < body + 2) {
            return 0;
        }
        if (!set_scan_from(console_keys, bytes[body + 1], out->key)) {
            set_unknown(out->key, bytes[body + 1]);
        }
        return static_cast<long>(body + 2);
    }
    unsigned first_number = 0;
    bool in_first = true;
    bool plain = true;  // parameters of digits, ';' and ':' only
    int separators = 0;
    // A private sequence is a reply, which can be long: xterm's device
    // attributes list a dozen features.
    const size_t longest = is_private(bytes[body]) ? longest_answer : longest_sequence;
    for (size_t i = body; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b >= '0' && b <= '9') {
            if (in_first && first_number < 100000) {
                first_number = first_number * 10 + (b - '0');
            }
        } else if (b >= 0x20 && b <= 0x3f) {
            in_first = false;  // ';', '?', intermediates
            plain = plain && (b == ';' || b == ':');
            separators += b == ';';
        } else if (b >= 0x40 && b <= 0x7e) {
            return finish_csi(bytes, length, body, i, first_number, plain, separators, out);
        } else {
            // A control byte cuts the sequence short: it was junk up to here.
            set_unknown(out->key, bytes[i - 1]);
            return static_cast<long>(i);
        }
        if (i + 1 >= longest) {
            if (is_private(bytes[body])) {
                set_reply(out, reply_cut_csi);
            } else {
                set_unknown(out->key, b);
            }
            return static_cast<long>(i + 1);
        }
    }
    return 0;
}

// SS3 final, possibly with a modifier digit before the final (ESC O 5 P).
long parse_ss3(const uint8_t* bytes, size_t length, size_t body, key_codes* key)
{
    size_t i = body;
    while (i < length && i < body + 2 && bytes[i] >= '0' && bytes[i] <= '9') {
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

bool is_continuation(uint8_t b)
{
    return b >= 0x80 && b <= 0xbf;
}

// How many continuation bytes follow b when it leads a UTF-8 character.
uint8_t continuations_after(uint8_t b)
{
    if (b >= 0xc2 && b <= 0xdf) {
        return 1;
    }
    if (b >= 0xe0 && b <= 0xef) {
        return 2;
    }
    return b >= 0xf0 && b <= 0xf4 ? 3 : 0;
}

// A string's body read byte by byte: it ends at BEL or ST (ESC \, or 0x9c
// where that is no continuation byte of a UTF-8 character), and any other
// byte after an ESC breaks it off, the ESC starting a sequence of its own.
enum string_scan { string_open, string_ended, string_broken };

string_scan scan_string(bool* after_escape, uint8_t* utf8_left, uint8_t b)
{
    if (*after_escape) {
        *after_escape = false;
        return b == '\\' ? string_ended : string_broken;
    }
    if (b == esc) {
        *after_escape = true;
        return string_open;
    }
    if (b == bel) {
        return string_ended;
    }
    if (*utf8_left > 0 && is_continuation(b)) {
        --*utf8_left;
        return string_open;
    }
    *utf8_left = continuations_after(b);
    return b == string_terminator ? string_ended : string_open;
}

// OSC, DCS, APC, PM and SOS, ended by BEL or ST: a reply (a colour, a status
// string, kitty's answer to a graphics command), never keys. One too long to
// hold is cut where no ESC or character straddles the cut.
long parse_string(const uint8_t* bytes, size_t length, introducer in, decoding* out)
{
    if (length <= in.body) {
        return 0;
    }
    const bool graphics = in.kind == '_' && bytes[in.body] == 'G';
    bool after_escape = false;
    uint8_t utf8_left = 0;
    size_t clean = 0;
    for (size_t i = in.body; i < length; ++i) {
        switch (scan_string(&after_escape, &utf8_left, bytes[i])) {
        case string_ended:
            set_reply(out, graphics ? reply_kitty_graphics : reply_other);
            out->reply->kitty_ok = graphics && is_query_ok(bytes + in.body + 1, i - in.body - 1);
            return static_cast<long>(i + 1);
        case string_broken:
            return set_first_byte_key(bytes, out);
        case string_open:
            break;
        }
        if (!after_escape && utf8_left == 0) {
            clean = i + 1;
        }
        if (i + 1 >= longest_answer) {
            set_reply(out, reply_cut_string);
            return static_cast<long>(clean);
        }
    }
    return 0;
}

long parse_escape(const uint8_t* bytes, size_t length, decoding* out)
{
    introducer in = {};
    const int found = introducer_of(bytes, length, &in);
    if (found <= 0) {
        return found;
    }
    switch (in.kind) {
    case '[':
        return parse_csi(bytes, length, in.body, out);
    case 'O':
        return parse_ss3(bytes, length, in.body, out->key);
    case ']':
    case 'P':
    case '_':
    case '^':
    case 'X':
        return parse_string(bytes, length, in, out);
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

// Whether the parameters so far of a CSI can still become one of the
// answers: ESC [ ? ... (device attributes, the sixel geometry) or
// ESC [ 4 ; height ; width t and its like (4, 6 or 8 first).
bool may_become_csi_answer(const uint8_t* params, size_t length)
{
    if (length > 0 && params[0] == '?') {
        for (size_t i = 1; i < length; ++i) {
            if ((params[i] < '0' || params[i] > '9') && params[i] != ';') {
                return false;
            }
        }
        return true;
    }
    unsigned first = 0;
    bool in_first = true;
    int separators = 0;
    for (size_t i = 0; i < length; ++i) {
        if (params[i] >= '0' && params[i] <= '9') {
            if (in_first && first < 1000) {
                first = first * 10 + static_cast<unsigned>(params[i] - '0');
            }
        } else if (params[i] == ';') {
            in_first = false;
            ++separators;
        } else {
            return false;
        }
    }
    return length == 0 || ((first == 4 || first == 6 || first == 8) && separators <= 2);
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
    // A single byte, or the first of a sequence that never finished.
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

bool may_become_answer(const uint8_t* bytes, size_t length)
{
    if (length == 1 && bytes[0] == esc) {
        return true;  // ESC [ or ESC _ may follow
    }
    introducer in = {};
    if (introducer_of(bytes, length, &in) != 1) {
        return false;
    }
    switch (in.kind) {
    case '[':
        return may_become_csi_answer(bytes + in.body, length - in.body);
    case '_':
        return length == in.body || bytes[in.body] == 'G';
    default:
        return false;
    }
}

size_t skip_reply_rest(reply_rest* rest, const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (rest->cut == reply_cut_csi) {
            if (bytes[i] < 0x20) {
                rest->cut = reply_none;  // a control byte cuts it short, as it would any CSI
                return i;
            }
            if (bytes[i] >= 0x40 && bytes[i] <= 0x7e) {
                rest->cut = reply_none;
                return i + 1;
            }
            continue;
        }
        switch (scan_string(&rest->after_escape, &rest->utf8_left, bytes[i])) {
        case string_ended:
            rest->cut = reply_none;
            return i + 1;
        case string_broken:
            rest->cut = reply_none;
            return i > 0 ? i - 1 : 0;  // the ESC begins what comes next
        case string_open:
            break;
        }
    }
    return length;
}
