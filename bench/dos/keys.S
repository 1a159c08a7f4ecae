/* KEYS.COM, the benchmark's resident key helper: hooked into int 16h, it
   answers every key read (AH=00h or 10h) at once with a space and notes when
   it was asked (the BIOS tick and PIT channel 0), so that the time from one
   key read to the next is the time a program took for its page.
     KEYS           install (or arm again), PIT channel 0 in mode 2
     KEYS D NAME    write the times noted to NAME and forget them
     KEYS U         stop answering (keys reach the BIOS again)
   NAME holds a word (the count) and then six bytes a read: the tick (a
   double word) and the PIT count (a word, 0 for 65536). */
    .include "words.inc"
    .code16
    .text
    .globl _start
_start:
    jmp main

    .balign 2
signature:
    .ascii "TVKB"
old16:
    .word 0, 0
armed:
    .byte 0
    .balign 2
count:
    .word 0
log:
    .space 6 * 512
log_end:

handler:
    cmpb $0, %cs:armed
    je chain
    cmp $0x00, %ah
    je answer
    cmp $0x10, %ah
    je answer
chain:
    ljmp *%cs:old16
answer:
    push %bx
    push %cx
    push %dx
    push %di
    push %ds
    /* The counter is latched first: the rest of the handler is not timed. */
    xor %al, %al
    out %al, $0x43
    in $0x40, %al
    mov %al, %dl
    in $0x40, %al
    mov %al, %dh
    mov $0x40, %ax
    mov %ax, %ds
    mov 0x6c, %bx
    mov 0x6e, %cx
    /* A wrap not yet counted by the tick's interrupt (ours runs with
       interrupts off): IRQ 0 pending and the counter just reloaded. */
    mov $0x0a, %al
    out %al, $0x20
    in $0x20, %al
    test $1, %al
    jz 1f
    cmp $0x8000, %dx
    jb 1f
    add $1, %bx
    adc $0, %cx
1:
    push %cs
    pop %ds
    mov count, %di
    cmp $512, %di
    jae 2f
    incw count
    imul $6, %di, %di
    add $log, %di
    mov %bx, (%di)
    mov %cx, 2(%di)
    mov %dx, 4(%di)
2:
    pop %ds
    pop %di
    pop %dx
    pop %cx
    pop %bx
    mov $0x3920, %ax
    iret
resident_end:

/* What follows is dropped when the helper stays resident. */
main:
    mov $0x81, %si
3:
    lodsb
    cmp $' ', %al
    je 3b
    and $0xdf, %al
    mov %al, command
    /* The resident copy, if any: ES at its segment. */
    mov $0x3516, %ax
    int $0x21
    cmpl $0x424b5654, %es:signature
    sete found
    cmpb $'D', command
    je dump
    cmpb $'U', command
    je unhook
    /* Install, or arm the copy already there. */
    cmpb $1, found
    je arm
    mov %bx, old16
    mov %es, old16 + 2
    mov $0x2516, %ax
    mov $handler, %dx
    int $0x21
    push %cs
    pop %es
arm:
    movb $1, %es:armed
    movw $0, %es:count
    cli
    mov $0x34, %al
    out %al, $0x43
    xor %al, %al
    out %al, $0x40
    out %al, $0x40
    sti
    cmpb $1, found
    je done
    mov $resident_end + 15, %dx
    shr $4, %dx
    mov $0x3100, %ax
    int $0x21
dump:
    cmpb $1, found
    jne failed
    next_word
    mov $0x3c00, %ax
    xor %cx, %cx
    int $0x21
    jc failed
    mov %ax, %bx
    mov %es:count, %cx
    imul $6, %cx, %cx
    add $2, %cx
    push %ds
    push %es
    pop %ds
    mov $count, %dx
    mov $0x40, %ah
    int $0x21
    pop %ds
    jc failed
    mov $0x3e, %ah
    int $0x21
    movw $0, %es:count
    jmp done
unhook:
    cmpb $1, found
    jne failed
    movb $0, %es:armed
done:
    mov $0x4c00, %ax
    int $0x21
failed:
    mov $0x4c01, %ax
    int $0x21
command:
    .byte 0
found:
    .byte 0
