// Turns the bytes a terminal sends for one key press into the key codes a PC
// BIOS would deliver: a character code, or 0 followed by a scan code.
#pragma once

#include <cstddef>
#include <cstdint>

struct key_codes {
    uint8_t count;  // 1 or 2; 0 for a terminal's answer to a query, which is no key
    uint8_t code[2];
};

// The longest run of bytes one call may take: a terminal's answer to a query,
// which can carry a message.
constexpr size_t longest_answer = 512;

// Decodes the key at the start of bytes[0, length), length >= 1. Returns how
// many bytes it takes, or 0 when they are the start of a longer sequence and
// more may still come. With no_more_bytes set it never returns 0: an Escape
// that nothing completed is a key of its own.
size_t decode_terminal_key(const uint8_t* bytes, size_t length, bool no_more_bytes, key_codes* key);
