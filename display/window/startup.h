// SDL's video started for the window: only on a desktop that is there and can
// deliver keys, with nothing of SDL's that the viewer does not need, and
// without a word from any library on the user's terminal.
#pragma once

// Starts SDL's video; the driver's name ("x11", "wayland"), or null when no
// desktop can show a window with keys (SDL's offscreen stand-ins count as
// none).
const char* sdl_video_start();

// Standard error sent to nowhere while the display is set up, where it is a
// terminal; what to give back to restore_stderr.
int quiet_stderr();
void restore_stderr(int saved);
