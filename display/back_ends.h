// The one small interface every display back end provides, operation by
// operation: the SDL window (window_), the picture in the terminal
// (picture_), the web page (web_), the thumbnail's PNG file (thumbnail_).
// The front (display.cpp) chooses one and calls it; no back end calls
// another. Each is built where its platform is: the web page alone in the
// WebAssembly build, the thumbnail alone in the thumbnailer, the window and
// the terminal picture in the viewer.
#pragma once

#include "bios_keys.h"

// Shows the screen there; false when it cannot be shown. The window: where a
// desktop can show one and deliver keys (not SDL's offscreen stand-ins). The
// terminal: /dev/tty, asked once what it can show, on its alternate screen.
// The page and the thumbnail: always.
bool window_open(const char* title);
bool picture_open(const char* title);
bool web_open(const char* title);
bool thumbnail_open(const char* title);

// Shows the screen if it changed since it was last shown.
void window_present();
void picture_present();
void web_present();
void thumbnail_present();

// Shows the screen as needed (again after a resize, an expose, a continue)
// until a key comes; false when none can come any more: the window closed or
// destroyed, the terminal's input at its end, the page's run over. The
// thumbnail writes its PNG at the first wait and never has a key.
bool window_wait_key(key_codes* key);
bool picture_wait_key(key_codes* key);
bool web_wait_key(key_codes* key);
bool thumbnail_wait_key(key_codes* key);

// Makes room for text written to standard output: in the terminal the cursor
// goes below the picture; the window and the page need none (the text is
// drawn on the screen, and the page shows standard output below it; the
// thumbnail has no text output to make room for).
void window_place_text();
void picture_place_text();
void web_place_text();
void thumbnail_place_text();

// Puts that display back as it was: the window destroyed, the terminal's
// alternate screen left, the page told; the thumbnail has nothing to put back.
void window_close();
void picture_close();
void web_close();
void thumbnail_close();
