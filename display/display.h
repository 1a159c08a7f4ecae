// The screen, keyboard and console operations the viewer draws with and reads
// from. The platform side (a window, a terminal, or the test double) supplies
// them; the viewer uses nothing else of the platform.
#pragma once

#include <cstdint>

// The key code that ends the viewing.
constexpr uint8_t escape_key = 27;

// 16: the 640 x 350, 16-colour graphics screen, blank. -1: the display as it
// was when the program started; safe to call when 16 was never selected.
void set_video_mode(int16_t mode);
void set_colour(int16_t colour);
void move_to(int16_t x, int16_t y);
// Draws from the current position to (x, y), which becomes the current
// position; whatever lies off the screen is clipped.
void line_to(int16_t x, int16_t y);
// 0 clears the whole screen.
void clear_screen(int16_t area);
// Waits for one key; keys without a character code come as 0, then the scan
// code on the next call. Ends the run (display restored, status 0) when no key
// can ever arrive.
uint8_t read_key();
// Writes to standard output at once; while the graphics screen is on, the text
// is also drawn on it.
void write_text(const char* text);
// Names the file being shown, for the window's title.
void set_title(const char* file_name);
