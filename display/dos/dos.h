// DOS and BIOS calls of the DOS build, as plain functions over int 21h,
// int 10h and int 16h, for the small C library and the DOS back end.
#pragma once

#include <cstdint>

// int 21h: files by handle. A handle, or -1 when the name cannot be opened.
int dos_open_read(const char* name);
void dos_close(int handle);
// The bytes read: 0 at the end of the file, -1 on an error.
int dos_read(int handle, void* to, uint16_t count);
int dos_write(int handle, const void* from, uint16_t count);
// What IOCTL says of a handle: a device rather than a file; the console's
// output device.
bool dos_is_device(int handle);
bool dos_is_console_output(int handle);
[[noreturn]] void dos_exit(uint8_t status);

// int 10h and int 16h.
uint8_t bios_video_mode();
void bios_set_video_mode(uint8_t mode);
// A byte of the BIOS data area (segment 40h).
uint8_t bios_data(uint16_t offset);
// The cursor's shape (int 10h AH=03h: its start line high, end line low),
// and set back (AH=01h).
uint16_t bios_cursor_shape();
void bios_set_cursor_shape(uint16_t shape);
// The ROM text font of a character height (8, 14 or 16) loaded and the
// rows worked out for it (int 10h AX=1112h, 1111h, 1114h).
void bios_load_font(uint8_t height);
// True when an EGA or VGA answers the BIOS (int 10h AH=12h).
bool bios_has_ega();
void bios_set_cursor(uint8_t row, uint8_t column);
// The teletype, in colour 7 where the mode is a graphics one.
void bios_teletype(char c);
// The next key, waited for: the scan code in the high byte, the character
// (0 for keys without one) in the low byte.
uint16_t bios_read_key();

// Standard output: through the BIOS teletype when it is the console, so that
// it shows in colour 7 as the BIOS shows text, else through DOS (a file, a
// device); a line feed goes out as CR LF.
void dos_text_out(const char* text);
// True when standard output is the console (asked of DOS once).
bool standard_output_is_console();
