/* STATE.COM NAME, for the tests: the text screen's state written to NAME as
   four bytes: the rows less one and the character height from the BIOS
   data area, and the cursor's end and start lines (int 10h AH=03h). */
    .include "words.inc"
    .code16
    .text
    .globl _start
_start:
    push %ds
    mov $0x40, %ax
    mov %ax, %ds
    mov 0x84, %al
    mov 0x85, %ah
    pop %ds
    mov %ax, state
    mov $0x0300, %ax
    xor %bh, %bh
    int $0x10
    mov %cx, state + 2
    mov $0x81, %si
    next_word
    mov $0x3c00, %ax
    xor %cx, %cx
    int $0x21
    jc 3f
    mov %ax, %bx
    mov $0x4000, %ax
    mov $4, %cx
    mov $state, %dx
    int $0x21
    mov $0x3e, %ah
    int $0x21
    mov $0x4c00, %ax
    int $0x21
3:
    mov $0x4c01, %ax
    int $0x21
state:
    .word 0, 0
