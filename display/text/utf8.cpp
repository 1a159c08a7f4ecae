// UTF-8 by Unicode's table of well-formed byte sequences; ill-formed bytes are
// measured by their maximal subpart, as Unicode prescribes for replacing them.
#include "display/text/utf8.h"

namespace {

// The range the second byte of a sequence may take after lead byte `lead`;
// later bytes are 80..BF. Returns the sequence's length, 0 for a byte that
// cannot lead.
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

}  // namespace

utf8_result decode_utf8(const uint8_t* bytes, size_t length, uint32_t* point, size_t* used)
{
    uint8_t low = 0;
    uint8_t high = 0;
    const size_t need = sequence_length(bytes[0], &low, &high);
    *used = 1;
    if (need == 0) {
        return utf8_ill_formed;
    }
    uint32_t value = need == 1 ? bytes[0] : bytes[0] & (0xffu >> (need + 1));
    for (size_t i = 1; i < need; ++i) {
        if (i >= length) {
            *used = i;  // all there is, right so far
            return utf8_partial;
        }
        if (bytes[i] < low || bytes[i] > high) {
            *used = i;  // the lead and the bytes that were still right
            return utf8_ill_formed;
        }
        value = value << 6 | (bytes[i] & 0x3fu);
        low = 0x80;
        high = 0xbf;
    }
    *point = value;
    *used = need;
    return utf8_character;
}
