/* CTRLBRK.COM, for the tests: resident on the keyboard's interrupt, it makes
   F12 do what the BIOS does for Ctrl+Break (the keyboard buffer emptied,
   0000h put in it, int 1Bh called), since DOSBox cannot be sent
   Ctrl+Break. Every other key goes on to the BIOS. */
    .code16
    .text
    .globl _start
_start:
    jmp main
old9:
    .word 0, 0
handler:
    push %ax
    in $0x60, %al
    cmp $0x58, %al
    je 1f
    pop %ax
    ljmp *%cs:old9
1:
    push %bx
    push %ds
    mov $0x40, %ax
    mov %ax, %ds
    mov 0x1c, %bx
    mov %bx, 0x1a
    movw $0, (%bx)
    add $2, %bx
    cmp 0x82, %bx
    jb 2f
    mov 0x80, %bx
2:
    mov %bx, 0x1c
    int $0x1b
    /* The key is taken, as the BIOS takes it, and the interrupt ended. */
    in $0x61, %al
    mov %al, %ah
    or $0x80, %al
    out %al, $0x61
    mov %ah, %al
    out %al, $0x61
    mov $0x20, %al
    out %al, $0x20
    pop %ds
    pop %bx
    pop %ax
    iret
resident_end:
main:
    mov $0x3509, %ax
    int $0x21
    mov %bx, old9
    mov %es, old9 + 2
    mov $0x2509, %ax
    mov $handler, %dx
    int $0x21
    mov $resident_end + 15, %dx
    shr $4, %dx
    mov $0x3100, %ax
    int $0x21
