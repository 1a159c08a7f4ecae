// The start of TIRVEL.COM: DOS loads it at offset 100h of one segment that
// holds code, data and stack. It puts the stack at the top of the memory DOS
// gave and checks that the zeroed data and a stack fit there, checks for a
// 386 (the code is 32-bit code run in real mode), clears the zeroed data,
// and calls main with the words of the command line.
#include <cstdlib>

#include "display/dos/dos.h"

int main(int argc, char** argv);

// Up to here the code is plain 8086 code, so that an older PC says why it
// cannot run the program instead of hanging.
//
// DOS may start a .COM with its stack at FFFEh whatever the size of the
// block it gave (DOSBox does): with little memory free that is past the
// block, in another program's memory or the screen's. The block ends at the
// segment in the PSP's word at 2.
//
// The flags test: an 8086 sets bits 12-15 of FLAGS, a 286 in real mode
// always clears them.
asm(R"(
    .section .text.start, "ax"
    .code16
    .globl _start
_start:
    cld
    mov 2, %ax
    mov %cs, %bx
    sub %bx, %ax
    cmp $0x1000, %ax
    jb 2f
    mov $0xfffe, %sp
    jmp 3f
2:
    mov $4, %cl
    shl %cl, %ax
    mov %ax, %sp
    cmp $__needed_bytes, %ax
    jae 3f
    mov $needs_memory, %dx
    jmp 4f
3:
    pushf
    pop %ax
    mov %ax, %cx
    and $0x0fff, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xf000, %ax
    cmp $0xf000, %ax
    je 1f
    mov %cx, %ax
    or $0xf000, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xf000, %ax
    jz 1f
    push %cx
    popf
    cld
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    movzwl %sp, %esp
    calll dos_start
1:
    mov $needs_386, %dx
4:
    mov $0x09, %ah
    int $0x21
    mov $0x4c01, %ax
    int $0x21
needs_386:
    .ascii "TIRVEL needs a 386 or later.\r\n$"
needs_memory:
    .ascii "TIRVEL needs "
    .byte __needed_tens, __needed_units
    .ascii " KB of free memory.\r\n$"
    .code16gcc
)");

namespace {

// The command tail from the PSP, its words ended in place.
char tail[128];
char program_name[] = "TIRVEL";
char* words[1 + 64];

}  // namespace

extern "C" [[noreturn]] void dos_start()
{
    // The PSP is the segment's first 256 bytes: the tail's length at 80h,
    // its text from 81h. The address is taken through asm, as it is no
    // object of this program.
    const unsigned char* psp_tail;
    asm("" : "=r"(psp_tail) : "0"(0x80));
    unsigned length = psp_tail[0];
    if (length > 126) {
        length = 126;
    }
    for (unsigned i = 0; i < length; ++i) {
        tail[i] = static_cast<char>(psp_tail[1 + i]);
    }
    int count = 0;
    words[count++] = program_name;
    char* p = tail;
    while (*p != '\0' && count < 65) {
        while (*p == ' ' || *p == '\t' || *p == '\r') {
            *p++ = '\0';
        }
        if (*p == '\0') {
            break;
        }
        words[count++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r') {
            ++p;
        }
    }
    std::exit(main(count, words));
}
