// Window titles from file names. X and Wayland want UTF-8, and a title that
// is not (an overlong escape, a Latin-1 name) is dropped or shown raw; a
// control character in it could do anything to a terminal that shows it.
#include "display/text/title.h"

#include <cstdint>
#include <cstring>

#include "display/text/utf8.h"

namespace {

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
    size_t left = std::strlen(file_name);
    while (left > 0) {
        uint32_t point = 0;
        size_t length = 0;
        // A sequence cut off by the end of the name is ill-formed there.
        const bool well_formed = decode_utf8(p, left, &point, &length) == utf8_character;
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
        left -= length;
    }
    out[used] = '\0';
}
