// The controlling terminal as the source of keys when no window takes them:
// key mode only while a key is awaited, and the start-up state always put back.
#pragma once

#include "term_keys.h"

// Records the terminal's start-up state and installs the signal handling; only
// the first call does anything.
void terminal_startup();
// Puts the terminal back as it was at start-up.
void terminal_restore();
enum key_wait { got_key, no_key_ever, redraw_needed };

// Waits for one key on standard input. no_key_ever when none can ever come:
// the input ended or failed, or a signal asked the run to end. redraw_needed
// when the terminal was resized or continued after Ctrl+Z while a picture is
// shown; the wait can then simply be begun again.
key_wait terminal_read_key(key_codes* key);
// True when a key is already there to be read, so that the screen need not be
// sent before it.
bool terminal_key_ready();
// Gives back bytes that were read from the terminal but belong to the keys.
void terminal_push_input(const uint8_t* bytes, size_t length);
// The terminal fd that shows the picture: its alternate screen is entered
// here and left on every way out, and on Ctrl+Z until the run continues.
void terminal_enter_picture(int fd);
// Writes all of data to the picture's fd, waiting for a terminal that is
// slow to read; gives up when it went away or a quit signal came.
void terminal_write(int fd, const char* data, size_t length);
void terminal_leave_picture();
// Quiet mode (no echo, no line editing, reads that do not block) on fd while
// the terminal is asked what it can show; given back on every way out too.
void terminal_begin_query(int fd);
void terminal_end_query();
// Set once SIGINT, SIGTERM or SIGHUP has asked the run to end.
bool quit_requested();
