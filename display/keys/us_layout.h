// The US keyboard layout by PC key position (the scan code a PC keyboard
// sends for the key, set 1): what each position types, unshifted and
// shifted. Every back end that knows where a key sits (SDL scancodes, the
// web's KeyboardEvent.code, Windows' scan codes, the BIOS) goes through it.
#pragma once

#include <cstdint>

// The character the US layout types at `position`, shifted or not (letters
// in upper case when shifted); false where it types none there.
bool us_character(uint8_t position, bool shift, uint8_t* code);
// What Shift makes of a character the US layout types unshifted somewhere
// ('1' gives '!'); false for one it does not.
bool us_shifted(uint8_t plain, uint8_t* shifted);
