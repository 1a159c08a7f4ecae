// Which desktops can give the window back end a window with keys, found out
// without waiting long and without any library writing to the terminal: an
// X server that completes its connection, a Wayland compositor that offers a
// seat with a keyboard.
#pragma once

// True when DISPLAY names an X server that answers a connection within
// timeout_ms. A stalled server (an ssh -X forward that never replies) counts
// as none. The connection is left open in *held (-1 where none is), for the
// caller to close once SDL has its own: a server whose only client it is
// resets as it closes, and drops a connection that comes meanwhile.
bool x11_answers(const char* display, int timeout_ms, int* held);
// True when WAYLAND_DISPLAY leads to a compositor that offers a seat with a
// keyboard within timeout_ms; a compositor without one (a headless one)
// cannot deliver keys to a window.
bool wayland_has_keyboard(int timeout_ms);
