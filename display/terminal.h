// The controlling terminal and standard input: the source of keys when no
// window takes them, the terminal's state always put back, the signals that
// end or pause the run, and the terminal's replies to our queries. Every
// signal that ends the process restores the terminal first and then ends the
// process by that same signal, wherever the run is.
#pragma once

#include <cstddef>

#include "bios_keys.h"
#include "term_caps.h"

// Records the terminal's start-up state and installs the signal handling; only
// the first call does anything.
void terminal_startup();
// Puts the terminal back as it was at start-up.
void terminal_restore();

// Key mode from now until the restore: keys typed while a page is drawn are
// kept for the next wait, not echoed or edited.
void terminal_enter_key_mode();

enum key_wait { got_key, no_key_ever, redraw_needed };

// Waits for one key on standard input. no_key_ever when none can ever come:
// the input ended or failed, or a signal asked the run to end. redraw_needed
// when the terminal was resized or continued after Ctrl+Z while a picture is
// shown; the wait can then simply be begun again.
key_wait terminal_read_key(key_codes* key);
// True when a key is already there to be read, so that the screen need not be
// sent before it.
bool terminal_key_ready();

// True when fd is the controlling terminal (a terminal of this process's
// session); /dev/tty is a device of its own to fstat, so this is the test.
bool terminal_is_controlling(int fd);

// Sends query to the terminal on fd and collects its replies until
// `attributes` device attributes have arrived, or timeout_ms pass. Keys
// typed meanwhile on the terminal that is standard input stay keys.
terminal_answers terminal_ask(int fd, const char* query, size_t length, int timeout_ms, int attributes);

// The terminal fd that shows the picture: its alternate screen is entered
// here and left on every way out, and on Ctrl+Z until the run continues.
void terminal_enter_picture(int fd);
// Writes all of data to the picture's fd, waiting for a terminal that is
// slow to read; gives up when it went away or a quit signal came.
void terminal_write(int fd, const char* data, size_t length);
void terminal_leave_picture();
// Bytes sent to the picture's terminal just before it is left, on every way
// out, signals included (deleting a picture that the terminal would keep).
void terminal_set_farewell(const char* bytes, size_t length);
// Notes text written to standard output: when it leaves a line open on the
// user's own screen, the restore starts a fresh one for the shell's prompt.
void terminal_text_written(const char* text);
