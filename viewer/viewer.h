// The viewer's own logic: the command line, the sample input, the pages and
// the one way out. It draws and reads keys only through display/display.h.
#pragma once

#include <cstdint>

extern int16_t sample_offset;
extern uint8_t sample_byte;

// The whole run, from the command line to the exit; never returns.
[[noreturn]] void run_viewer(int argc, char** argv);
// Opens the sample file for reading and sets sample_offset from its name.
// False when it cannot be opened, or is a directory.
bool open_samples(const char* name);
// The next plot value, 0 to 255 with 128 on the centre line. When the data
// ends (end of file or a failed read) it ends the run instead.
uint8_t next_sample();
// Draws one page, three strips of 640 samples, on the screen as it stands.
// When the data ends it ends the run from the middle of the page.
void draw_page();
// Waits for one more key, restores the display and exits with status 0.
[[noreturn]] void exit_after_key();

// True when the name's last three characters are SAM in any case.
bool is_sam_name(const char* name);
// Pixels from the centre line for a plot value; larger values lie lower.
int16_t plot_offset(uint8_t value);
