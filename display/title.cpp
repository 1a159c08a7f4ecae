// Window titles from file names. X and Wayland want UTF-8, and a title that
// is not (an overlong escape, a Latin-1 name) is dropped or shown raw; a
// control character in it could do anything to a terminal that shows it.
#include "title.h"

#include <cstdint>
#include <cstring>

namespace {

// The range the second byte of a sequence may take after lead byte `lead`
// (Unicode's table of well-formed byte sequences); later bytes are 80..BF.
// Returns the sequence's length, 0 for a byte that cannot lead.
size_t sequence_length(uint8_t lead, uint8_t* low, uint8_t* high)
{
    *low = 0x80;
    *high = 0xbf;
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead == 0xe0) { *low = 0xa0; return 3; }
    if (lead == 0xed) { *high = 0x9f; return 3; }  // no surrogates
    if (lead >= 0xe1 && lead <= 0xef) return 3;
    if (lead == 0xf0) { *low = 0x90; return 4; }
    if (lead == 0xf4) { *high = 0x8f; return 4; }  // nothing past U+10FFFF
    if (lead >= 0xf1 && lead <= 0xf3) return 4;
    return 0;
}

// How many bytes the character at p takes, with its code point; for bytes
// that are ill-formed, the length of their maximal subpart (at least one),
// with *well_formed false. A NUL ends every sequence.
size_t next_character(const uint8_t* p, bool* well_formed, uint32_t* point)
{
    uint8_t low = 0;
    uint8_t high = 0;
    const size_t length = sequence_length(p[0], &low, &high);
    *well_formed = false;
    if (length == 0) {
        return 1;
    }
    *point = length == 1 ? p[0] : p[0] & (0xff >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if (p[i] < low || p[i] > high) {
            return i;  // the lead and the bytes that were still right
        }
        *point = *point << 6 | (p[i] & 0x3f);
        low = 0x80;
        high = 0xbf;
    }
    *well_formed = true;
    return length;
}

bool is_control(uint32_t point)
{
    return point < 0x20 || (point >= 0x7f && point <= 0x9f);
}

}  // namespace

void make_title(const char* file_name, char* out, size_t size)
{
    static const char prefix[] = "tirvel - ";
    static const char replacement[] = "\xef\xbf\xbd";
    size_t used = sizeof prefix - 1;
    std::memcpy(out, prefix, used);
    const auto* p = reinterpret_cast<const uint8_t*>(file_name);
    while (*p != 0) {
        bool well_formed = false;
        uint32_t point = 0;
        const size_t length = next_character(p, &well_formed, &point);
        const char* text = reinterpret_cast<const char*>(p);
        size_t text_length = length;
        if (!well_formed) {
            text = replacement;
            text_length = 3;
        } else if (is_control(point)) {
            text = "?";
            text_length = 1;
        }
        if (used + text_length >= size) {
            break;
        }
        std::memcpy(out + used, text, text_length);
        used += text_length;
        p += length;
    }
    out[used] = '\0';
}
