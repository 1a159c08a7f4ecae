// Whether the Linux console shows the page itself, and through what: a pure
// function of what the run found on its terminal and its devices.
#pragma once

// What the DRM card gave: the first process to open it is its master, the
// console's output has a mode, and a dumb buffer of that size was mapped.
enum card_found { card_absent, card_no_access, card_held, card_no_output, card_no_buffer, card_ready };
// What /dev/fb0 gave: mapped, with pixels of 32 bits.
enum fb_found { fb_absent, fb_no_access, fb_unsupported, fb_ready };

struct console_found {
    int vt;                  // the virtual terminal the run is on, 0 for none
    bool term_is_console;    // TERM names the Linux console, or is unset
    bool modes_settable;     // the VT's graphics mode and its switching can be ours
    card_found card;
    fb_found fb;
};

enum console_way { console_text, console_card, console_fb };

// The card where it is ready, else /dev/fb0, else the text console as any
// terminal (the picture in half blocks).
console_way console_way_of(const console_found& found);

// TERM as a terminal on a virtual terminal has it: "linux", a variant of it,
// or nothing at all.
bool term_is_console(const char* term);

// The virtual terminal a character device is, from its numbers: 1 to 63 for
// /dev/tty1 to /dev/tty63, 0 for /dev/tty0 (whichever one is in front), -1
// for anything else (a pseudo-terminal, a serial line, /dev/console).
int vt_of_device(unsigned major, unsigned minor);
