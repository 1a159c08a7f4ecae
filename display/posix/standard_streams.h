// Descriptors 0, 1 and 2 made sure of before anything else is opened.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, or the
// sample file could become standard input (and its bytes keys) or output.
// Returns true; call it from a static initialiser, before main.
bool open_standard_streams();
