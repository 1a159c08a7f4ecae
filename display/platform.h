// What each build supplies to the front (front.cpp), operation by operation:
// the console that was there at start-up, and the one back end that shows
// the emulated screen (a window, a picture in the terminal, the web page, a
// thumbnail, the DOS or Windows screen). Each build links the files that
// define these for its platform; the front calls them and knows no platform.
#pragma once

#include "display/keys/bios_keys.h"

// The console as the run found it: noted once before anything changes it,
// put back on every way out.
void console_startup();
void console_restore();
// Keys typed from now on are kept for the next wait, neither echoed nor
// edited: the graphics mode is on.
void console_key_mode();
// Text has gone to standard output (the console may have to end its line
// on the way out).
void console_text_written(const char* text);

// Shows the screen where the platform can; false when it cannot, and then
// drawing has no visible effect and keys still come from the console.
bool back_end_open(const char* title);
// Shows the screen if it changed since it was last shown.
void back_end_present();
// Shows the screen as needed (again after a resize, an expose, a continue)
// until a key comes, from the back end that is open or else from the
// console; false when none can come any more (the window closed, the input
// at its end, the page's run over, a thumbnail written).
bool back_end_wait_key(key_codes* key);
// Makes room for text written to standard output (in a terminal the cursor
// goes below the picture).
void back_end_place_text();
// Puts that display back as it was; nothing to do when none is open.
void back_end_close();
