// The sample file's reads on Windows, in a thread of their own: a read that
// waits (a serial port, a share that does not answer) leaves the window
// drawn and its close taken, where Windows would call it "Not responding".
#pragma once

#include <windows.h>

#include <cstdio>

// The next byte of `file`, or EOF at its end or on a failed read, as getc
// gives it; the viewer's only read of the file.
int windows_getc(FILE* file);

// Works off the window's messages until `done` (a manual-reset event) is
// set: paints, keeps the keys for the waits after, and ends the run with
// status 0 when the window is closed (windows.cpp).
void windows_wait_while_reading(HANDLE done);
