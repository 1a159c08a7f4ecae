// The window's watcher: SDL used by one thread at a time, and a thread that
// looks at the window's events while the viewer is away in a read that may
// block for good, so that a close still ends the run.
#pragma once

// Each of the window's calls from the viewer is bracketed by these two: SDL
// is held in between; after the leave the viewer counts as away.
void watcher_enter();
void watcher_leave();
// Starts the watcher, once the window is open.
void watcher_start();

// What the watcher asks of the window, with SDL held (window.cpp).
// False once the window is closed: the watcher ends.
bool window_shown();
// True when a close or a quit is queued, or the window was destroyed.
bool window_close_queued();
// Destroys the window as the run ends.
void window_shut();
