/* FLOOR.COM, the benchmark's floor: the least a program does for a page of
   TIRVEL's picture on an EGA in mode 10h. It reads 1,920 bytes a page,
   clears the planes, draws the nine lines a byte at a time and each sample's
   segment as one column of pixels, colours by set/reset, and reads a key;
   it stops at the first page the file cannot fill.  FLOOR NAME */
    .include "words.inc"
    .code16
    .text
    .globl _start
_start:
    mov $0x81, %si
    next_word
    mov $0x3d00, %ax
    int $0x21
    jc failed
    mov %ax, handle
    /* Each byte's offset from the centre line: (v - 128) * 90 / 256,
       toward zero. */
    xor %bx, %bx
3:
    mov %bx, %ax
    sub $128, %ax
    imul $90, %ax, %ax
    test %ax, %ax
    jns 4f
    add $255, %ax
4:
    sar $8, %ax
    mov %al, offsets(%bx)
    inc %bx
    cmp $256, %bx
    jb 3b
    mov $0x0010, %ax
    int $0x10
    mov $0xa000, %ax
    mov %ax, %es
    mov $0x3ce, %dx
    mov $0x0f01, %ax        /* set/reset on all four planes */
    out %ax, %dx
page:
    mov $0x3f00, %ax
    mov handle, %bx
    mov $1920, %cx
    mov $samples, %dx
    int $0x21
    jc end
    cmp $1920, %ax
    jb end
    mov $0x3ce, %dx
    mov $0xff08, %ax
    out %ax, %dx
    mov $0x0000, %ax
    out %ax, %dx
    xor %di, %di
    mov $80 * 350 / 2, %cx
    rep stosw
    mov $samples, %si
    mov $45, %bp            /* the strip's centre row */
strip:
    mov $0xff08, %ax
    out %ax, %dx
    mov $0x0400, %ax        /* red centre line */
    mov %bp, %bx
    call row
    mov $0x0700, %ax        /* grey guides */
    lea -45(%bp), %bx
    call row
    lea 45(%bp), %bx
    call row
    mov $0x0200, %ax        /* green waveform */
    out %ax, %dx
    mov %bp, previous
    movw $0, column_byte
    xor %cx, %cx            /* CX: the column */
    mov $0x80, %bl          /* BL: the column's bit */
sample:
    mov $0x08, %al
    mov %bl, %ah
    out %ax, %dx
    lodsb
    push %bx
    mov $offsets, %bx
    xlat
    pop %bx
    cbw
    add %bp, %ax            /* AX: this sample's row */
    push %cx
    push %si
    mov previous, %di
    mov %ax, previous
    mov $80, %si
    sub %di, %ax
    jns 5f
    neg %ax
    neg %si
5:
    imul $80, %di, %di
    add column_byte, %di
    mov %ax, %cx
    inc %cx
6:
    mov %es:(%di), %bh      /* load the latches */
    mov %bh, %es:(%di)
    add %si, %di
    loop 6b
    pop %si
    pop %cx
    ror $1, %bl
    adcw $0, column_byte
    inc %cx
    cmp $640, %cx
    jb sample
    add $112, %bp
    cmp $350, %bp
    jb strip
    xor %ah, %ah
    int $0x16
    jmp page
end:
    mov $0x0003, %ax
    int $0x10
    mov $0x4c00, %ax
    int $0x21
failed:
    mov $0x4c01, %ax
    int $0x21

/* A horizontal row BX in the colour of AH: the whole row a byte at a time. */
row:
    out %ax, %dx
    push %ax
    push %cx
    imul $80, %bx, %di
    mov $40, %cx
    rep stosw
    pop %cx
    pop %ax
    ret

handle:
    .word 0
previous:
    .word 0
column_byte:
    .word 0
offsets:
    .space 256
samples:
