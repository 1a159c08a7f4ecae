// A stand-in for a build's platform (platform.h) under the real front: keys
// come from a list, and every call the front makes is written to a trace as
// one line, with what the order of the calls is judged by: how many bytes
// standard output had been given by then, and how many screen pixels were lit.
#pragma once

#include <cstddef>

#include "display/keys/bios_keys.h"

extern const key_codes* fake_platform_keys;
extern size_t fake_platform_key_count;
// What back_end_open answers: whether a screen can be shown at all.
extern bool fake_back_end_can_show;
extern int fake_platform_trace_fd;
// Trace lines:
//   "startup"              console_startup
//   "restore"              console_restore
//   "key mode"             console_key_mode
//   "written OUT"          console_text_written, OUT bytes on standard output
//   "open TITLE"           back_end_open
//   "present OUT LIT"      back_end_present, LIT pixels of the screen not 0
//   "wait"                 back_end_wait_key ("no key" follows when the list is used up)
//   "place OUT"            back_end_place_text
//   "close"                back_end_close
// Standard output must be a regular file for OUT to count its bytes.
void fake_platform_note(const char* line);
// How many pixels of the emulated screen are not colour 0.
long fake_platform_lit_pixels();
