// Keys from standard input, and the terminal's answers to a query, told apart
// by one decoder.
#pragma once

#include <cstddef>

#include "display/keys/bios_keys.h"
#include "display/tty/answers.h"

// Long enough for the rest of a key sequence to arrive over a slow link, short
// enough that a lone Escape feels immediate.
constexpr int escape_timeout_ms = 50;

enum key_wait { got_key, no_key_ever, redraw_needed };

// Waits for one key on standard input. no_key_ever when none can ever come:
// the input ended or failed, or a signal asked the run to end. redraw_needed
// when the terminal was resized or continued after Ctrl+Z while a picture is
// shown, or shown again (a focus report); the wait can then simply be begun
// again.
key_wait tty_read_key(key_codes* key);
// True when a key is already there to be read, so that the screen need not be
// sent before it.
bool tty_key_ready();

// Sends question to the terminal on fd and collects its replies until
// `attributes` device attributes have arrived, or timeout_ms pass. Keys
// typed meanwhile on the terminal that is standard input stay keys.
terminal_answers tty_ask(int fd, const char* question, size_t length, int timeout_ms, int attributes);
