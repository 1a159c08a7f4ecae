// The controlling terminal as the source of keys when no window takes them:
// key mode only while a key is awaited, and the start-up state always put back.
#pragma once

#include "term_keys.h"

// Records the terminal's start-up state and installs the signal handling; only
// the first call does anything.
void terminal_startup();
// Puts the terminal back as it was at start-up.
void terminal_restore();
// Waits for one key on standard input. False when none can ever come: the
// input ended or failed, or a signal asked the run to end.
bool terminal_read_key(key_codes* key);
// Set once SIGINT, SIGTERM or SIGHUP has asked the run to end.
bool quit_requested();
