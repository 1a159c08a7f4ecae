// Turns the bytes a terminal sends for one key press into the key codes a PC
// BIOS would deliver: a character code, or 0 followed by a scan code.
#pragma once

#include <cstddef>
#include <cstdint>

struct key_codes {
    uint8_t count;  // 1 or 2; 0 for a terminal's answer to a query, which is no key
    uint8_t code[2];
};

inline void set_key_char(key_codes* key, uint8_t code)
{
    key->count = 1;
    key->code[0] = code;
    key->code[1] = 0;
}

// A key without a character code: 0, then its scan code.
inline void set_key_scan(key_codes* key, uint8_t scan)
{
    key->count = 2;
    key->code[0] = 0;
    key->code[1] = scan;
}

// The longest run of bytes one call may take: a terminal's answer to a query,
// which can carry a message.
constexpr size_t longest_answer = 512;

// Decodes the key at the start of bytes[0, length), length >= 1. Returns how
// many bytes it takes, or 0 when they are the start of a longer sequence and
// more may still come. With no_more_bytes set it never returns 0: an Escape
// that nothing completed is a key of its own.
size_t decode_terminal_key(const uint8_t* bytes, size_t length, bool no_more_bytes, key_codes* key);
