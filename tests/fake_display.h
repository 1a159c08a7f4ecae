// A stand-in for the platform display: keys come from a list and every key
// wait, mode change and text is written to a trace file, each wait with the
// whole emulated screen as it stood then, for the test process to read back.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t* fake_keys;
extern size_t fake_key_count;
extern int fake_trace_fd;
