// The one UTF-8 decoder: well-formed sequences as Unicode's table of them
// gives (no overlong forms, no surrogates, nothing past U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>

enum utf8_result {
    utf8_character,  // one well-formed character
    utf8_partial,    // the start of one, cut off by the end of the bytes (*used)
    utf8_ill_formed  // no character: *used is its maximal subpart, at least 1
};

// Decodes the character at the start of bytes[0, length), length >= 1: its
// code point and how many bytes it takes.
utf8_result decode_utf8(const uint8_t* bytes, size_t length, uint32_t* point, size_t* used);
