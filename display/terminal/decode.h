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
    reply_focus_in,           // ESC [ I: focus reporting (tmux sends it when
    reply_focus_out,          // ESC [ O  the pane is shown again)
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
// Returns how many bytes it takes, or 0 when they are the start of a longer
// sequence and more may still come. With no_more_bytes set it never returns 0:
// an Escape that nothing completed is a key of its own. A reply leaves
// key->count at 0 and, when reply is given, is described there.
size_t decode_terminal_key(const uint8_t* bytes, size_t length, bool no_more_bytes, key_codes* key,
                           terminal_reply* reply = nullptr);
