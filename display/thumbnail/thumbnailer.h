// The thumbnailer's side of the thumbnail back end: its command line checked
// before the viewer runs.
#pragma once

#include <cstdio>

// Checks `tirvel-thumbnailer -s SIZE INPUT OUTPUT`, OUTPUT (new, or a
// regular file) and the input (a regular file that can be read, and no WAV
// file but 8-bit PCM; a FIFO, device or directory is refused without waiting
// on it), which it opens for the viewer, and keeps SIZE and OUTPUT for the
// back end. Returns INPUT as a path for the viewer; on any fault, writes one
// line to standard error and ends the process: status 2 for a bad command
// line, 1 for the input or OUTPUT.
const char* thumbnail_prepare(int argc, char** argv);

// The viewer's open in this build: the input opened by thumbnail_prepare.
FILE* thumbnail_fopen(const char* name, const char* mode);
