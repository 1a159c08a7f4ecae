// The thumbnailer's side of the thumbnail back end: its command line checked
// before the viewer runs.
#pragma once

// Checks `tirvel-thumbnailer -s SIZE INPUT OUTPUT` and the input (a regular
// file that can be read; a FIFO, device or directory is refused without
// opening it), and keeps SIZE and OUTPUT for the back end. Returns INPUT as
// a path for the viewer; on any fault, writes one line to standard error
// and ends the process: status 2 for a bad command line, 1 for the input.
const char* thumbnail_prepare(int argc, char** argv);
