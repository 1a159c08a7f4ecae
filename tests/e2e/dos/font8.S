/* FONT8.COM, for the tests: the 8 x 8 ROM font loaded (43 rows on an EGA,
   50 on a VGA) and a cursor of scan lines 1 to 5, as MODE CON LINES=50
   and a cursor of one's own leave the screen. */
    .code16
    .text
    .globl _start
_start:
    mov $0x1112, %ax
    xor %bl, %bl
    int $0x10
    mov $0x0100, %ax
    mov $0x0105, %cx
    int $0x10
    mov $0x4c00, %ax
    int $0x21
