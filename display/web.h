// The back end that shows the emulated screen on a web page: the program
// runs in a Web Worker, sends each changed screen to the page, which puts it
// on a canvas, and takes the page's keys as they come.
#pragma once

#include "bios_keys.h"

bool web_open(const char* title);
void web_present();
// Shows the screen as needed until a key comes; a resize of the page only
// shows it again. False when no key can come any more.
bool web_wait_key(key_codes* key);
// Text needs no room of its own on the page: it goes to the console area
// below the canvas, and is drawn on the screen.
void web_place_text();
void web_close();
