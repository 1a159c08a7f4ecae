// The thumbnailer's command line and its choice of files as data (see
// args.h); the file system is not touched here.
#include "display/thumbnail/args.h"

#include <cstring>

#include "display/screen/scale.h"

// Turns the thumbnailer's argument strings into checked values without keeping state between
// calls. The two parsers refuse bad input by returning false and print nothing, so messages and
// exit status are the caller's. A refused size leaves *size untouched, while a refused input
// leaves the path empty. The box is worked out from a size already parsed, so the size has to be
// checked first.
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
        // Checked after each digit, so value never passes 20489 (2048 * 10 + 9) and a long run of
        // digits cannot overflow.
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

// A NUL gives -1 too, which stops an escape cut off by the end of the string.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only text is lowered, so prefix must be given in lower case.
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
        // The length is compared as well because the prefix test alone would accept
        // "localhost.example".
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
        // p[2] is read only after a valid p[1], so "%" or "%4" at the end is never read past its
        // NUL.
        const int low = high < 0 ? -1 : hex_value(p[2]);
        if (low < 0 || (high == 0 && low == 0)) {
            path->clear();
            return false;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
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
