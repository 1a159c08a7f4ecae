// Turns the bytes a terminal sends into the key codes a PC BIOS would deliver
// (a character code, or 0 followed by a scan code), and recognises the
// terminal's replies to queries, which are never keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/keys/bios_keys.h"

enum reply_kind : uint8_t {
    reply_none,
    reply_device_attributes,  // ESC [ ? params c
    reply_kitty_graphics,     // ESC _ G ... ST
    reply_cell_size,          // ESC [ 6 ; height ; width t, in pixels
    reply_text_area_size,     // ESC [ 4 ; height ; width t, in pixels
    reply_window_chars,       // ESC [ 8 ; rows ; columns t, in cells
    reply_graphics_size,      // ESC [ ? 2 ; 0 ; width ; height S: the largest
                              // sixel picture the terminal draws (XTSMGRAPHICS)
    reply_focus_in,           // ESC [ I: focus reporting (tmux sends it when
    reply_focus_out,          // ESC [ O  the pane is shown again)
    reply_other,              // anything else whole that is no key: a string
                              // (OSC, DCS, APC, PM, SOS) or a private CSI that
                              // we did not ask for, or what a mode another
                              // program left on sends (pasted text's markers,
                              // mouse reports, kitty's key releases and lone
                              // modifiers)
    reply_cut_csi,            // the start of a reply too long to hold: its
    reply_cut_string,         // rest, to the final byte or the string's end,
                              // is no key either (skip_reply_rest)
};

struct terminal_reply {
    reply_kind kind;
    bool sixel;     // device attributes that list 4
    bool kitty_ok;  // the kitty graphics query (id 31) answered OK
    int height;     // the sizes: pixels, or cells for the window's characters
    int width;
};

// The longest run of bytes one call may take: a terminal's reply to a query,
// which can carry a message.
constexpr size_t longest_answer = 512;

// Decodes the key or reply at the start of bytes[0, length), length >= 1.
// Every sequence comes in its 7-bit form (ESC [) or its 8-bit one (0x9b).
// Returns how many bytes it takes, or 0 when they are the start of a longer
// sequence and more may still come. With no_more_bytes set (the rest did not
// come in time) it never returns 0: a sequence that nothing completed is its
// first byte as a key of its own (Escape), and what follows is decoded
// afresh, as keys. A reply leaves key->count at 0 and, when reply is given,
// is described there.
size_t decode_terminal_key(const uint8_t* bytes, size_t length, bool no_more_bytes, key_codes* key,
                           terminal_reply* reply = nullptr);

// Whether bytes[0, length), a sequence not yet complete, can still become an
// answer to the viewer's query (device attributes, a size, the sixel
// geometry, kitty's graphics answer). While such an answer is awaited, such
// a start waits for its rest however late it comes; any other start, and
// every start when nothing is awaited, has the escape time.
bool may_become_answer(const uint8_t* bytes, size_t length);

// Where the skipping of a reply that was cut stands: which kind of reply,
// and what of its end may straddle two reads (ST's ESC, a UTF-8 character
// whose continuation bytes are no 8-bit ST).
struct reply_rest {
    reply_kind cut;  // reply_cut_csi or reply_cut_string; reply_none: ended
    bool after_escape;
    uint8_t utf8_left;
};

// Takes what of bytes[0, length) belongs to the rest of a cut reply (a CSI:
// up to its final byte; a string: up to BEL or ST, or to the ESC that breaks
// it off, which is left for the next sequence); rest->cut becomes reply_none
// when the rest is all there.
size_t skip_reply_rest(reply_rest* rest, const uint8_t* bytes, size_t length);
