/* TIRVEL.COM: one segment, loaded at offset 100h after the PSP; code, data,
   the zeroed data and the stack (from the segment's top down) all in it. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .init_array : { *(.init_array .init_array.*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) }
}
/* What the program needs of the block DOS gives it, from the PSP: the
   zeroed data's end and 2 KiB of stack; in KiB, as two digits for its
   message. */
__needed_bytes = __bss_end + 2048;
__needed_kib = (__needed_bytes + 1023) / 1024;
__needed_tens = 48 + __needed_kib / 10;
__needed_units = 48 + __needed_kib % 10;
ASSERT(__needed_kib < 64, "the program needs more than its segment")
/* No constructors run here: none may be needed. */
ASSERT(SIZEOF(.init_array) == 0, "a static constructor would never run")
/* At least 8 KiB left for the stack. */
ASSERT(__bss_end <= 0xe000, "the program and its data leave too little stack")
