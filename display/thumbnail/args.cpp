// The thumbnailer's command line and its choice of files as data (see
// args.h); the file system is not touched here.
#include "display/thumbnail/args.h"

#include <cstdint>
#include <cstring>

#include "display/screen/scale.h"

bool parse_thumbnail_size(const char* text, int* size)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + (*p - '0');
        if (value > thumbnail_max_size) {
            return false;
        }
    }
    if (value < thumbnail_min_size) {
        return false;
    }
    *size = static_cast<int>(value);
    return true;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts_with_ignoring_case(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

}  // namespace

bool thumbnail_input_path(const char* input, std::string* path)
{
    path->clear();
    if (!starts_with_ignoring_case(input, "file:")) {
        // Any other scheme is a URI we cannot read; a name with a colon
        // further on (a:b.raw) is a plain path.
        const char* colon = std::strchr(input, ':');
        const char* slash = std::strchr(input, '/');
        const bool scheme = colon != nullptr && colon != input && (slash == nullptr || colon < slash) &&
                            colon[1] == '/' && colon[2] == '/';
        if (scheme) {
            return false;
        }
        *path = input;
        return !path->empty();
    }
    const char* rest = input + 5;
    if (std::strncmp(rest, "//", 2) == 0) {
        rest += 2;
        const char* end_of_host = std::strchr(rest, '/');
        if (end_of_host == nullptr) {
            return false;
        }
        const size_t host_length = static_cast<size_t>(end_of_host - rest);
        if (host_length != 0 && !(host_length == 9 && starts_with_ignoring_case(rest, "localhost"))) {
            return false;
        }
        rest = end_of_host;
    }
    if (*rest != '/') {
        return false;
    }
    for (const char* p = rest; *p != '\0'; ++p) {
        if (*p == '?' || *p == '#') {
            break;  // a query or fragment is no part of a file's path
        }
        if (*p != '%') {
            path->push_back(*p);
            continue;
        }
        const int high = hex_value(p[1]);
        const int low = high < 0 ? -1 : hex_value(p[2]);
        if (low < 0 || (high == 0 && low == 0)) {
            path->clear();
            return false;
        }
        path->push_back(static_cast<char>(high * 16 + low));
        p += 2;
    }
    return true;
}

void thumbnail_box(int size, int* width, int* height)
{
    const pixel_box box = box_4_3_px(size, size);
    *width = box.width;
    *height = box.height;
}

namespace {

uint32_t little_endian(const unsigned char* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

// The extensible format's PCM subformat, after its first two bytes (1).
const unsigned char pcm_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

}  // namespace

bool thumbnail_draws(const unsigned char* head, size_t length)
{
    if (length < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return true;
    }
    size_t at = 12;
    while (at + 8 <= length) {
        const unsigned char* chunk = head + at;
        const size_t size = little_endian(chunk + 4, 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            const unsigned char* fmt = chunk + 8;
            if (size < 16 || length - at - 8 < 16) {
                return false;
            }
            const uint32_t format = little_endian(fmt, 2);
            const bool eight_bits = little_endian(fmt + 14, 2) == 8;
            if (format == 1) {
                return eight_bits;
            }
            if (format != 0xfffe || size < 40 || length - at - 8 < 40) {
                return false;
            }
            return eight_bits && little_endian(fmt + 24, 2) == 1 &&
                   std::memcmp(fmt + 26, pcm_guid_tail, sizeof pcm_guid_tail) == 0;
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            return false;  // samples before any format: nothing says 8-bit
        }
        // Chunks are padded to an even size; a size past the end ends the walk.
        if (size > length) {
            return false;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}
