// The DOS back end: the real EGA screen in mode 10h (640 x 350, 16 colours,
// the BIOS's default palette), drawn on its planes with the same lines as the
// emulated screen; keys from the BIOS; text by the BIOS teletype. It defines
// both the platform operations the front asks for and the drawing ones that
// other builds take from the emulated screen, which has no room in a .COM.
#include <cstdint>
#include <cstdlib>

#include "display/display.h"
#include "display/dos/dos.h"
#include "display/platform.h"
#include "display/screen/line.h"
#include "display/screen/screen.h"

namespace {

constexpr uint8_t ega_mode = 0x10;
constexpr uint16_t graphics_controller = 0x3ce;
constexpr uint16_t bytes_per_row = screen_width / 8;

bool noted;
uint8_t startup_mode;
bool ega_on;
int pen_x;
int pen_y;
uint8_t pen_colour = 15;
uint8_t bit_mask = 0xff;

void graphics_register(uint8_t index, uint8_t value)
{
    asm volatile("outw %%ax, %%dx" : : "a"(static_cast<uint16_t>(value << 8 | index)), "d"(graphics_controller));
}

// Port writes are what an emulator (and an ISA bus) makes slow, and a steep
// line stays in one column: the mask is written only when it changes.
void set_bit_mask(uint8_t mask)
{
    if (mask != bit_mask) {
        graphics_register(8, mask);
        bit_mask = mask;
    }
}

// Write mode 2 (each byte written sets the pixels of the bit mask to the
// colour in its low four bits), and FS at the screen's segment: GCC's own
// code never uses FS, so it can stay there.
void planes_for_lines()
{
    graphics_register(5, 2);
    asm volatile("movw %%ax, %%fs" : : "a"(static_cast<uint16_t>(0xa000)));
}

// The BIOS's own state of the graphics controller, which its teletype and
// mode set expect.
void planes_for_bios()
{
    graphics_register(5, 0);
    graphics_register(8, 0xff);
    bit_mask = 0xff;
}

void plot(int x, int y)
{
    if (x < 0 || x >= screen_width || y < 0 || y >= screen_height) {
        return;
    }
    const auto offset = static_cast<uint16_t>(y * bytes_per_row + (x >> 3));
    set_bit_mask(static_cast<uint8_t>(0x80 >> (x & 7)));
    // The read loads the latches, so that the other pixels of the byte stay.
    uint8_t latch;
    asm volatile("movb %%fs:(%%bx), %0\n\tmovb %2, %%fs:(%%bx)"
                 : "=&q"(latch)
                 : "b"(offset), "q"(pen_colour)
                 : "memory");
}

void clear_planes()
{
    planes_for_lines();
    set_bit_mask(0xff);
    uint16_t words = bytes_per_row * screen_height / 2;
    asm volatile("pushw %%es\n\t"
                 "movw %%fs, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "xorw %%di, %%di\n\t"
                 "xorw %%ax, %%ax\n\t"
                 "rep stosw\n\t"
                 "popw %%es"
                 : "+c"(words)
                 :
                 : "ax", "di", "memory");
    planes_for_bios();
}

[[noreturn]] void end_on_break()
{
    if (ega_on) {
        planes_for_bios();
        bios_set_video_mode(startup_mode);
    }
    std::exit(0);
}

}  // namespace

// DOS calls int 23h on Ctrl+C or Ctrl+Break seen in one of its calls; the
// stub makes DS and ES ours again before the C++ code runs.
extern "C" [[noreturn]] void dos_break()
{
    end_on_break();
}
asm(R"(
    .text
break_stub:
    pushw %cs
    popw %ds
    pushw %cs
    popw %es
    movzwl %sp, %esp
    calll dos_break
)");

void console_startup()
{
    if (noted) {
        return;
    }
    noted = true;
    startup_mode = bios_video_mode();
    extern char break_stub[];
    // Set the interrupt vector 23h to DS:DX.
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x2523)),
                 "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(break_stub))) : "cc");
}

void console_restore() {}

void console_key_mode() {}

void console_text_written(const char*) {}

bool back_end_open(const char*)
{
    if (!bios_has_ega()) {
        return false;
    }
    bios_set_video_mode(ega_mode);
    ega_on = true;
    return true;
}

void back_end_present() {}

bool back_end_wait_key(key_codes* key)
{
    const uint16_t code = bios_read_key();
    const auto character = static_cast<uint8_t>(code & 0xff);
    // Ctrl+C comes as character 3; Ctrl+Break leaves 0000h in the buffer.
    if (code == 0 || character == 3) {
        end_on_break();
    }
    if (character == 0) {
        set_key_scan(key, static_cast<uint8_t>(code >> 8));
    } else {
        set_key_char(key, character);
    }
    return true;
}

void back_end_place_text() {}

void back_end_close()
{
    planes_for_bios();
    bios_set_video_mode(startup_mode);
    ega_on = false;
}

void screen_reset()
{
    if (ega_on) {
        clear_planes();
        bios_set_cursor(0, 0);
    }
}

void screen_write_text(const char* text)
{
    // On the console the text is already there, written by the same teletype.
    if (!ega_on || standard_output_is_console()) {
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            bios_teletype('\r');
        }
        bios_teletype(*p);
    }
}

void set_colour(int16_t colour)
{
    pen_colour = static_cast<uint8_t>(colour & 15);
}

void move_to(int16_t x, int16_t y)
{
    pen_x = x;
    pen_y = y;
}

void line_to(int16_t x, int16_t y)
{
    if (ega_on) {
        planes_for_lines();
        trace_line(pen_x, pen_y, x, y, plot);
        planes_for_bios();
    }
    pen_x = x;
    pen_y = y;
}

void clear_screen(int16_t area)
{
    (void)area;  // the only area there is: the whole screen
    screen_reset();
}
