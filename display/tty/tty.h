// The controlling terminal's modes and the signals that end or pause the run:
// the terminal's state always put back, and every signal that ends the
// process restores it first and then ends the process by that same signal,
// wherever the run is. Also the writes to the picture's terminal, which a
// signal may have to finish.
#pragma once

#include <cstddef>

// Records the terminal's start-up state and installs the signal handling; only
// the first call does anything.
void tty_startup();
// Puts the terminal back as it was at start-up.
void tty_restore();
// Puts it back also when the process exits without a restore of its own,
// as a window's end of the run does.
void tty_restore_at_exit();

// Key mode from now until the restore: keys typed while a page is drawn are
// kept for the next wait, not echoed or edited.
void tty_enter_key_mode();

// A terminal is at hand: a standard stream is one, or there is a controlling
// terminal. Not so when started from a desktop's menu.
bool tty_at_hand();

// True when fd and other are the same terminal (the same device, whatever
// the names they were opened by: /dev/tty, a standard stream).
bool tty_same_terminal(int fd, int other);

// The terminal the picture is drawn on, opened for it (non-blocking): the
// controlling terminal, or, in a session without one (setsid), the terminal
// that standard output or input is. -1 when there is none.
int tty_open_picture_terminal();

// A query's mode on fd (no echo, no line editing, reads that never block),
// put back by tty_end_query or by any way out.
void tty_begin_query(int fd);
void tty_end_query();

enum wait_result { input_ready, timed_out, interrupted };

// Waits up to timeout_ms (-1: for good) for fd to be ready for events; a
// resize or a continue interrupts it, and with stop_on_redraw a picture that
// is to be drawn again keeps it from starting at all.
wait_result tty_wait_for(int fd, short events, int timeout_ms, bool stop_on_redraw);

// The picture is to be drawn again (a resize, a continue after Ctrl+Z), until
// that is taken.
bool tty_redraw_wanted();
void tty_redraw_taken();

// The terminal fd that shows the picture: its alternate screen is entered
// here and left on every way out, and on Ctrl+Z until the run continues.
void tty_enter_picture(int fd);
// Writes all of data to the picture's fd, waiting for a terminal that is
// slow to read; gives up when it went away or a quit signal came.
void tty_write(int fd, const char* data, size_t length);
void tty_leave_picture();
// Bytes sent to the picture's terminal just before it is left, on every way
// out, signals included (deleting a picture that the terminal would keep).
void tty_set_farewell(const char* bytes, size_t length);
// Notes text written to standard output: when it leaves a line open on the
// user's own screen, the restore starts a fresh one for the shell's prompt.
void tty_text_written(const char* text);
// A picture is on the terminal now.
bool tty_picture_shown();
// The screen the terminal's own device shows besides its text (the Linux
// console's graphics): given back first on every way out, signals included,
// and on a stop, and taken again when the run continues in the foreground.
// Both async-signal-safe; nullptr for none.
void tty_set_screen_owner(void (*give_back)(), void (*take_again)());
