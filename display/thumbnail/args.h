// What the thumbnailer's command line says, as data: the size it is asked
// for, the input as a path (a file:// URI too), the box the picture fills.
// Which files it draws is wav.h's.
#pragma once

#include <cstddef>
#include <string>

constexpr int thumbnail_min_size = 4;
constexpr int thumbnail_max_size = 2048;

// SIZE as a whole decimal number from thumbnail_min_size to
// thumbnail_max_size, nothing else around it; false for anything else.
bool parse_thumbnail_size(const char* text, int* size);

// INPUT as a local path: a plain path as it stands; a file:// URI (empty or
// "localhost" host) with its %XX escapes decoded. False for a URI of another
// scheme or host, a malformed escape, or one that decodes to a NUL.
bool thumbnail_input_path(const char* input, std::string* path);

// The picture's size for SIZE: the largest 4:3 box with whole-pixel sides
// within SIZE x SIZE.
void thumbnail_box(int size, int* width, int* height);
