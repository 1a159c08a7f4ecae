// The DOS and BIOS calls of the DOS build. Every pointer is an offset in the
// program's one segment (the tiny model), which DS already holds.
#include "display/dos/dos.h"

namespace {

// Each wrapper loads the registers for one software interrupt and returns what the registers or
// the carry flag hold afterwards. The file calls share one transfer routine, and the device tests
// share one IOCTL query. Text output sits on top of both: it learns once whether handle 1 is the
// console, then sends each piece of text through the BIOS teletype or through DOS writes.
uint16_t near(const void* p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// Once this is set, console_output stands for the rest of the run.
bool console_checked;
bool console_output;

}  // namespace

int dos_open_read(const char* name)
{
    uint16_t ax = 0x3d00;  // open, read only
    uint8_t failed;
    // The carry is saved within the same block, as the compiler may change the flags between two
    // statements.
    asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=qm"(failed) : "d"(near(name)) : "memory", "cc");
    return failed ? -1 : ax;
}

void dos_close(int handle)
{
    uint16_t ax = 0x3e00;
    asm volatile("int $0x21" : "+a"(ax) : "b"(static_cast<uint16_t>(handle)) : "memory", "cc");
}

// Read (3Fh) and write (40h): the count done, or -1 with the carry set.
static int transfer(uint16_t ax, int handle, uint16_t buffer, uint16_t count)
{
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(ax), "=qm"(failed)
                 : "b"(static_cast<uint16_t>(handle)), "c"(count), "d"(buffer)
                 : "memory", "cc");
    // AX holds an error code when the carry is set. Otherwise it is widened unsigned, so a count
    // of 65535 stays distinct from -1.
    return failed ? -1 : ax;
}

int dos_read(int handle, void* to, uint16_t count)
{
    return transfer(0x3f00, handle, near(to), count);
}

int dos_write(int handle, const void* from, uint16_t count)
{
    return transfer(0x4000, handle, near(from), count);
}

static int device_info(int handle)
{
    uint16_t ax = 0x4400;  // IOCTL: get device information
    uint16_t dx = 0;
    uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(ax), "=qm"(failed), "=d"(dx)
                 : "b"(static_cast<uint16_t>(handle))
                 : "cc");
    return failed ? -1 : dx;
}

bool dos_is_device(int handle)
{
    const int info = device_info(handle);
    // The sign is tested first because a failed query gives -1, which has bit 7 set too.
    return info >= 0 && (info & 0x80) != 0;
}

bool dos_is_console_output(int handle)
{
    const int info = device_info(handle);
    // Both bits are needed: 0x84 masks to 0x80, a device but not the console's output.
    return info >= 0 && (info & 0x82) == 0x82;
}

void dos_exit(uint8_t status)
{
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4c00 | status)));
    __builtin_unreachable();
}

uint8_t bios_video_mode()
{
    uint16_t ax = 0x0f00;
    uint16_t bx = 0;
    asm volatile("int $0x10" : "+a"(ax), "+b"(bx) : : "cc");
    // The cast keeps AL, the mode, and drops the column count in AH: 0x5003 gives 3.
    return static_cast<uint8_t>(ax);
}

void bios_set_video_mode(uint8_t mode)
{
    uint16_t ax = mode;
    asm volatile("int $0x10" : "+a"(ax) : : "memory", "cc", "si", "di");
}

uint8_t bios_data(uint16_t offset)
{
    uint8_t value;
    // ES is put back before the block ends, since compiled code expects it to hold the program's
    // own segment.
    asm volatile("pushw %%es\n\t"
                 "movw $0x40, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "movb %%es:(%%bx), %0\n\t"
                 "popw %%es"
                 : "=q"(value)
                 : "b"(offset)
                 : "ax", "memory");
    return value;
}

uint16_t bios_cursor_shape()
{
    uint16_t ax = 0x0300;
    uint16_t cx = 0;
    // The call also returns the cursor's position in DX, hence the clobber.
    asm volatile("int $0x10" : "+a"(ax), "+c"(cx) : "b"(static_cast<uint16_t>(0)) : "dx", "cc");
    return cx;
}

void bios_set_cursor_shape(uint16_t shape)
{
    uint16_t ax = 0x0100;
    asm volatile("int $0x10" : "+a"(ax) : "c"(shape) : "cc");
}

void bios_load_font(uint8_t height)
{
    // A height other than 8 or 14 selects the 16-line font.
    uint16_t ax = height == 8 ? 0x1112 : height == 14 ? 0x1111 : 0x1114;
    asm volatile("int $0x10" : "+a"(ax) : "b"(static_cast<uint16_t>(0)) : "memory", "cc", "cx", "dx", "si", "di");
}

bool bios_has_ega()
{
    uint16_t ax = 0x1200;
    uint16_t bx = 0x0010;  // get EGA information: BL stays 10h without one
    uint16_t cx = 0;
    asm volatile("int $0x10" : "+a"(ax), "+b"(bx), "+c"(cx) : : "cc");
    return (bx & 0xff) != 0x10;
}

void bios_set_cursor(uint8_t row, uint8_t column)
{
    uint16_t ax = 0x0200;
    asm volatile("int $0x10"
                 : "+a"(ax)
                 : "b"(static_cast<uint16_t>(0)), "d"(static_cast<uint16_t>(row << 8 | column))
                 : "cc");
}

void bios_teletype(char c)
{
    // Without the inner cast a signed char such as 0xe9 would widen to 0xffe9 and overwrite the
    // function number in AH.
    uint16_t ax = static_cast<uint16_t>(0x0e00 | static_cast<uint8_t>(c));
    asm volatile("int $0x10" : "+a"(ax) : "b"(static_cast<uint16_t>(0x0007)) : "memory", "cc", "si", "di");
}

uint16_t bios_read_key()
{
    uint16_t ax = 0;
    asm volatile("int $0x16" : "+a"(ax) : : "cc");
    return ax;
}

bool standard_output_is_console()
{
    if (!console_checked) {
        console_output = dos_is_console_output(1);
        console_checked = true;
    }
    return console_output;
}

void dos_text_out(const char* text)
{
    const bool console = standard_output_is_console();
    static const char crlf[] = "\r\n";
    const char* run = text;
    // The loop has no end condition because the terminator must also flush the last run. "ab\ncd"
    // goes out as "ab", CR LF, "cd", and only then does the function return.
    for (const char* p = text;; ++p) {
        if (*p != '\n' && *p != '\0') {
            continue;
        }
        if (console) {
            for (const char* q = run; q != p; ++q) {
                bios_teletype(*q);
            }
            if (*p == '\n') {
                bios_teletype('\r');
                bios_teletype('\n');
            }
        } else {
            dos_write(1, run, static_cast<uint16_t>(p - run));
            if (*p == '\n') {
                dos_write(1, crlf, 2);
            }
        }
        if (*p == '\0') {
            return;
        }
        run = p + 1;
    }
}
