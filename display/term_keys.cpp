// Terminal key decoding for xterm, tmux and the Linux console. Each parser
// answers complete (bytes taken), partial (0) or not mine (-1); the key tables
// hold only data.
#include "term_keys.h"

namespace {

constexpr uint8_t esc = 0x1b;
// Longer than any key sequence a terminal sends; past it, the bytes are junk
// and are taken as one unknown key so that the input never stalls.
constexpr size_t longest_sequence = 32;

struct final_key {
    uint8_t final_byte;
    uint8_t scan;
};

struct number_key {
    uint8_t number;
    uint8_t scan;
};

struct keypad_char {
    uint8_t final_byte;
    uint8_t code;
};

// CSI and SS3 sequences that end in a letter: ESC [ A, ESC O P, ESC [ 1 ; 5 D.
constexpr final_key letter_keys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75}, {'E', 76}, {'H', 71}, {'F', 79},
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62}, {'Z', 15},
};

// ESC [ n ~ as xterm, tmux and the Linux console send them.
constexpr number_key tilde_keys[] = {
    {1, 71},  {2, 82},  {3, 83},  {4, 79},  {5, 73},  {6, 81},  {7, 71},  {8, 79},
    {11, 59}, {12, 60}, {13, 61}, {14, 62}, {15, 63}, {17, 64}, {18, 65}, {19, 66},
    {20, 67}, {21, 68}, {23, 133}, {24, 134},
};

// The Linux console's F1 to F5: ESC [ [ A to E.
constexpr final_key console_keys[] = {
    {'A', 59}, {'B', 60}, {'C', 61}, {'D', 62}, {'E', 63},
};

// The keypad in application mode: ESC O M is Enter, ESC O p is 0, and so on.
constexpr keypad_char keypad_chars[] = {
    {'M', 13}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'},
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'},
    {'w', '7'}, {'x', '8'}, {'y', '9'},
};

void set_no_key(key_codes* key)
{
    key->count = 0;
    key->code[0] = 0;
    key->code[1] = 0;
}


// A sequence that no table knows still counts as one key, never as Escape.
void set_unknown(key_codes* key, uint8_t last_byte)
{
    set_key_char(key, last_byte == esc ? static_cast<uint8_t>('?') : last_byte);
}

template <typename Table, size_t N>
bool find_letter(const Table (&table)[N], uint8_t final_byte, key_codes* key)
{
    for (const Table& entry : table) {
        if (entry.final_byte == final_byte) {
            set_key_scan(key, entry.scan);
            return true;
        }
    }
    return false;
}

bool find_number(unsigned number, key_codes* key)
{
    for (const number_key& entry : tilde_keys) {
        if (entry.number == number) {
            set_key_scan(key, entry.scan);
            return true;
        }
    }
    return false;
}

// ESC [ params final, where params are digits and ';' (modifiers such as
// ESC [ 1 ; 5 D give the key without them), and ESC [ [ X.
long parse_csi(const uint8_t* bytes, size_t length, key_codes* key)
{
    if (length < 3) {
        return 0;
    }
    if (bytes[2] == '[') {
        if (length < 4) {
            return 0;
        }
        if (!find_letter(console_keys, bytes[3], key)) {
            set_unknown(key, bytes[3]);
        }
        return 4;
    }
    unsigned first_number = 0;
    bool in_first = true;
    // ESC [ ? ... c is the answer to Primary Device Attributes, not a key.
    const bool private_answer = bytes[2] == '?';
    for (size_t i = 2; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b >= '0' && b <= '9') {
            if (in_first && first_number < 1000) {
                first_number = first_number * 10 + (b - '0');
            }
        } else if (b >= 0x20 && b <= 0x3f) {
            in_first = false;  // ';', '?', intermediates
        } else if (b >= 0x40 && b <= 0x7e) {
            if (private_answer && b == 'c') {
                set_no_key(key);
                return static_cast<long>(i + 1);
            }
            const bool known = b == '~' ? find_number(first_number, key) : find_letter(letter_keys, b, key);
            if (!known) {
                set_unknown(key, b);
            }
            return static_cast<long>(i + 1);
        } else {
            // A control byte cuts the sequence short: it was junk up to here.
            set_unknown(key, bytes[i - 1]);
            return static_cast<long>(i);
        }
        if (i + 1 >= longest_sequence) {
            set_unknown(key, b);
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
    if (!find_letter(letter_keys, b, key)) {
        bool found = false;
        for (const keypad_char& entry : keypad_chars) {
            if (entry.final_byte == b) {
                set_key_char(key, entry.code);
                found = true;
                break;
            }
        }
        if (!found) {
            set_unknown(key, b);
        }
    }
    return static_cast<long>(i + 1);
}

// ESC _ G ... ESC \: the kitty terminal's answer to a graphics query. Taken
// whole and dropped; never a key.
long parse_graphics_answer(const uint8_t* bytes, size_t length, key_codes* key)
{
    if (length < 3) {
        return 0;
    }
    if (bytes[2] != 'G') {
        set_key_char(key, bytes[1]);  // Alt+_ as tmux sends it
        return 2;
    }
    for (size_t i = 3; i < length; ++i) {
        if (bytes[i] == 0x07 || (bytes[i] == '\\' && bytes[i - 1] == esc)) {
            set_no_key(key);
            return static_cast<long>(i + 1);
        }
        if (i + 1 >= longest_answer) {
            set_no_key(key);
            return static_cast<long>(i + 1);
        }
    }
    return 0;
}

long parse_escape(const uint8_t* bytes, size_t length, key_codes* key)
{
    if (bytes[0] != esc) {
        return -1;
    }
    if (length < 2) {
        return 0;
    }
    switch (bytes[1]) {
    case '[':
        return parse_csi(bytes, length, key);
    case 'O':
        return parse_ss3(bytes, length, key);
    case '_':
        return parse_graphics_answer(bytes, length, key);
    case esc:
        // Two Escapes in one burst: the first stands alone.
        set_key_char(key, esc);
        return 1;
    default:
        if (bytes[1] >= 0x20 && bytes[1] < 0x7f) {
            // Alt+key as tmux sends it: one key, the character.
            set_key_char(key, bytes[1]);
            return 2;
        }
        set_key_char(key, esc);
        return 1;
    }
}

// A character beyond ASCII: all of its UTF-8 bytes make one key.
long parse_utf8(const uint8_t* bytes, size_t length, key_codes* key)
{
    const uint8_t lead = bytes[0];
    size_t need;
    uint32_t point;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 2;
        point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 3;
        point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 4;
        point = lead & 0x07;
    } else {
        return -1;
    }
    for (size_t i = 1; i < need; ++i) {
        if (i >= length) {
            return 0;
        }
        if ((bytes[i] & 0xc0) != 0x80) {
            return -1;
        }
        point = point << 6 | (bytes[i] & 0x3f);
    }
    set_key_char(key, point <= 0xff ? static_cast<uint8_t>(point) : static_cast<uint8_t>('?'));
    return static_cast<long>(need);
}

}  // namespace

size_t decode_terminal_key(const uint8_t* bytes, size_t length, bool no_more_bytes, key_codes* key)
{
    long taken = parse_escape(bytes, length, key);
    if (taken < 0) {
        taken = parse_utf8(bytes, length, key);
    }
    if (taken > 0) {
        return static_cast<size_t>(taken);
    }
    if (taken == 0 && !no_more_bytes) {
        return 0;
    }
    // A single byte, or the start of a sequence that never finished.
    switch (bytes[0]) {
    case 0x00:
        set_key_scan(key, 3);  // Ctrl+Space, which the BIOS gives as Ctrl+@
        break;
    case 0x7f:
        set_key_char(key, 8);  // terminals send DEL for Backspace
        break;
    case '\n':
        set_key_char(key, 13);  // Enter, where the terminal maps it to a line feed
        break;
    default:
        set_key_char(key, bytes[0]);
        break;
    }
    return 1;
}
