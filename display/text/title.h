// The title a window shows for a file: "tirvel - NAME" as well-formed UTF-8,
// whatever bytes the name holds.
#pragma once

#include <cstddef>

// Writes the title into out (size bytes, at least 16), cut at a character
// boundary where it is too long. Bytes that are not well-formed UTF-8 become
// U+FFFD, one for each maximal ill-formed subsequence as Unicode prescribes
// (overlong forms, surrogates and code points past U+10FFFF among them); C0
// and C1 control characters and DEL become '?'.
void make_title(const char* file_name, char* out, size_t size);
