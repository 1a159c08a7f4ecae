// The DOS back end, the EGA itself: the real screen in mode 10h (640 x 350, 16 colours,
// the BIOS's default palette), drawn on its planes with the same lines as the
// emulated screen; keys from the BIOS; text by the BIOS teletype. It defines
// both the platform operations the front asks for and the drawing ones that
// other builds take from the emulated screen, which has no room in a .COM.
#include <cstdint>
#include <cstdlib>

#include "display/display.h"
#include "display/dos/dos.h"
#include "display/platform.h"
#include "display/dos/line_runs.h"
#include "display/screen/screen.h"

namespace {

constexpr uint8_t ega_mode = 0x10;
constexpr uint16_t graphics_controller = 0x3ce;
constexpr uint16_t bytes_per_row = screen_width / 8;

bool noted;
// The text screen found at start-up, put back whole at the end: the mode
// alone comes back with 25 rows.
uint8_t startup_mode;
uint8_t startup_rows;    // less one, as the BIOS keeps it
uint8_t startup_height;  // of a character, in scan lines
uint16_t startup_cursor;
bool ega_on;
int pen_x;
int pen_y;
uint8_t pen_colour = 15;

// What the graphics controller holds, so that a port is written only when
// its value changes: port writes are what an emulator (and an ISA bus) makes
// slow. The BIOS expects set/reset off and the whole byte in the mask.
bool lines_mode;
uint8_t bit_mask = 0xff;
uint8_t set_reset = 0xff;  // none known
// True while the controller is set for the pen's lines (set/reset on, in
// the pen's colour): a line then starts with one test.
bool ready;

void graphics_register(uint8_t index, uint8_t value)
{
    asm volatile("outw %%ax, %%dx" : : "a"(static_cast<uint16_t>(value << 8 | index)), "d"(graphics_controller));
}

void set_bit_mask(uint8_t mask)
{
    if (mask != bit_mask) {
        graphics_register(8, mask);
        bit_mask = mask;
    }
}

// Set/reset on all four planes: each byte written sets the pixels of the
// bit mask to the set/reset colour whatever the byte, so one instruction
// that reads (loading the latches) and writes does a pixel. FS holds the
// screen's segment: GCC's own code never uses FS.
void planes_for_lines()
{
    if (!lines_mode) {
        graphics_register(1, 0x0f);
        asm volatile("movw %%ax, %%fs" : : "a"(static_cast<uint16_t>(0xa000)));
        lines_mode = true;
    }
}

// The BIOS's own state of the graphics controller, which its teletype and
// mode set expect.
void planes_for_bios()
{
    if (lines_mode) {
        graphics_register(1, 0);
        lines_mode = false;
    }
    set_bit_mask(0xff);
    ready = false;
}

// Chosen once a colour: the set/reset register changes with the colour only.
void use_colour(uint8_t colour)
{
    if (colour != set_reset) {
        graphics_register(0, colour);
        set_reset = colour;
    }
}

// The read loads the latches, so that the pixels outside the mask stay.
void write_latched(uint16_t offset)
{
    uint8_t any = 0;
    asm volatile("xchgb %0, %%fs:(%%bx)" : "+q"(any) : "b"(offset) : "memory");
}

void pixel(int x, int y)
{
    set_bit_mask(static_cast<uint8_t>(0x80 >> (x & 7)));
    write_latched(static_cast<uint16_t>(y * bytes_per_row + (x >> 3)));
}

// count pixels of one column from offset, a row (or a row up) at a time;
// the offset after the last.
inline __attribute__((always_inline)) uint16_t column_pixels(uint16_t offset, uint16_t count, int16_t step)
{
    uint8_t any = 0;
    asm volatile("1:\n\t"
                 "xchgb %2, %%fs:(%%bx)\n\t"
                 "addw %3, %%bx\n\t"
                 "loop 1b"
                 : "+b"(offset), "+c"(count), "+q"(any)
                 : "r"(step)
                 : "memory", "cc");
    return offset;
}

inline __attribute__((always_inline)) void column(int x, int top, int count)
{
    set_bit_mask(static_cast<uint8_t>(0x80 >> (x & 7)));
    column_pixels(static_cast<uint16_t>(top * bytes_per_row + (x >> 3)), static_cast<uint16_t>(count),
                  bytes_per_row);
}

// A pixel's bit in its byte, by its column's low three bits: a shift by a
// variable count takes several instructions more.
constexpr uint8_t pixel_bit[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// The waveform's segment, from one column to the next and on the screen,
// cut as line_runs cuts it but without its general cases: each sample's
// line comes here. False for any other line.
inline __attribute__((always_inline)) bool waveform_segment(int x0, int y0, int x1, int y1)
{
    if (x1 != x0 + 1 || static_cast<unsigned>(x1) >= screen_width || y0 == y1 ||
        static_cast<unsigned>(y0) >= screen_height || static_cast<unsigned>(y1) >= screen_height) {
        return false;
    }
    unsigned rise = static_cast<unsigned>(y1 - y0);
    int16_t step = bytes_per_row;
    if (y1 < y0) {
        rise = static_cast<unsigned>(y0 - y1);
        step = -step;
    }
    auto first = static_cast<uint16_t>(first_column_rows(rise));
    const auto second = static_cast<uint16_t>(rise + 1 - first);
    auto offset = static_cast<uint16_t>(y0 * bytes_per_row + (x0 >> 3));
    auto mask = static_cast<uint16_t>(pixel_bit[x0 & 7] << 8);
    // The first column's mask is most often the one there (the last
    // segment ended in this column); the second's never is. In one block,
    // as the compiler would spill around two.
    asm volatile("cmpb %%ah, %[bit_mask]\n\t"
                 "je 1f\n\t"
                 "movb $8, %%al\n\t"
                 "outw %%ax, %%dx\n\t"
                 "movb %%ah, %[bit_mask]\n"
                 "1:\n\t"
                 "xchgb %%al, %%fs:(%%bx)\n\t"
                 "addw %[step], %%bx\n\t"
                 "loop 1b\n\t"
                 "shrb $1, %%ah\n\t"
                 "jnz 2f\n\t"
                 "movb $0x80, %%ah\n\t"
                 "incw %%bx\n"
                 "2:\n\t"
                 "movb $8, %%al\n\t"
                 "outw %%ax, %%dx\n\t"
                 "movb %%ah, %[bit_mask]\n\t"
                 "movw %[second], %%cx\n"
                 "3:\n\t"
                 "xchgb %%al, %%fs:(%%bx)\n\t"
                 "addw %[step], %%bx\n\t"
                 "loop 3b"
                 : [bit_mask] "+m"(bit_mask), "+a"(mask), "+b"(offset), "+c"(first)
                 : [step] "r"(step), [second] "rm"(second), "d"(graphics_controller)
                 : "memory", "cc");
    return true;
}

void row(int y, int left, int right)
{
    auto offset = static_cast<uint16_t>(y * bytes_per_row + (left >> 3));
    const auto last = static_cast<uint16_t>(y * bytes_per_row + (right >> 3));
    const auto left_mask = static_cast<uint8_t>(0xff >> (left & 7));
    const auto right_mask = static_cast<uint8_t>(0xff << (7 - (right & 7)));
    if (offset == last) {
        set_bit_mask(left_mask & right_mask);
        write_latched(offset);
        return;
    }
    set_bit_mask(left_mask);
    write_latched(offset);
    ++offset;
    auto whole = static_cast<uint16_t>(last - offset);
    if (whole != 0) {
        // The whole bytes take every pixel from the byte written: no latches.
        set_bit_mask(0xff);
        asm volatile("pushw %%es\n\t"
                     "pushw %%fs\n\t"
                     "popw %%es\n\t"
                     "rep stosb\n\t"
                     "popw %%es"
                     : "+D"(offset), "+c"(whole)
                     : "a"(0)
                     : "memory");
    }
    set_bit_mask(right_mask);
    write_latched(last);
}

void clear_planes()
{
    planes_for_lines();
    use_colour(0);
    ready = false;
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
}

constexpr uint16_t bios_rows = 0x84;
constexpr uint16_t bios_character_height = 0x85;

void restore_startup_screen()
{
    planes_for_bios();
    bios_set_video_mode(startup_mode);
    // A font the mode set did not bring back: 43 or 50 rows of 8 x 8, say.
    const bool text = startup_mode <= 3 || startup_mode == 7;
    if (text && (bios_data(bios_character_height) != startup_height || bios_data(bios_rows) != startup_rows) &&
        (startup_height == 8 || startup_height == 14 || startup_height == 16)) {
        bios_load_font(startup_height);
    }
    bios_set_cursor_shape(startup_cursor);
    ega_on = false;
}

[[noreturn]] void end_on_break()
{
    if (ega_on) {
        restore_startup_screen();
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
    startup_rows = bios_data(bios_rows);
    startup_height = bios_data(bios_character_height);
    startup_cursor = bios_cursor_shape();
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
    // The mode set leaves the controller as the BIOS keeps it.
    lines_mode = false;
    bit_mask = 0xff;
    set_reset = 0xff;
    ready = false;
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
    restore_startup_screen();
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
    planes_for_bios();
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            bios_teletype('\r');
        }
        bios_teletype(*p);
    }
}

void set_colour(int16_t colour)
{
    const auto c = static_cast<uint8_t>(colour & 15);
    if (c != pen_colour) {
        pen_colour = c;
        ready = false;
    }
}

void move_to(int16_t x, int16_t y)
{
    pen_x = x;
    pen_y = y;
}

namespace {

// Any line but the waveform's segments.
__attribute__((noinline)) void any_line(int x0, int y0, int x1, int y1)
{
    // Lambdas rather than the functions' addresses, so that the runs are
    // compiled into the one place they are used.
    line_runs(
        x0, y0, x1, y1, [](int r, int left, int right) { row(r, left, right); },
        [](int c, int top, int count) { column(c, top, count); }, [](int c, int r) { pixel(c, r); });
}

}  // namespace

void line_to(int16_t x, int16_t y)
{
    const int x0 = pen_x;
    const int y0 = pen_y;
    pen_x = x;
    pen_y = y;
    if (!ready) {
        if (!ega_on) {
            return;
        }
        planes_for_lines();
        use_colour(pen_colour);
        ready = true;
    }
    if (!waveform_segment(x0, y0, x, y)) {
        any_line(x0, y0, x, y);
    }
}

void clear_screen(int16_t area)
{
    (void)area;  // the only area there is: the whole screen
    screen_reset();
}
