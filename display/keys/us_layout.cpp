// The US layout's character keys, one row a position.
#include "display/keys/us_layout.h"

namespace {

// Finds what a key types by scanning one constant table, either by position or by the unshifted
// character. Both lookups stop at the first matching row. When nothing matches they return false
// and leave the output as it was, so callers must test the result before using it.
struct us_key {
    uint8_t position;
    char plain;
    char shifted;
};

constexpr us_key us_keys[] = {
    {0x02, '1', '!'},  {0x03, '2', '@'},  {0x04, '3', '#'},  {0x05, '4', '$'},  {0x06, '5', '%'},
    {0x07, '6', '^'},  {0x08, '7', '&'},  {0x09, '8', '*'},  {0x0a, '9', '('},  {0x0b, '0', ')'},
    {0x0c, '-', '_'},  {0x0d, '=', '+'},  {0x10, 'q', 'Q'},  {0x11, 'w', 'W'},  {0x12, 'e', 'E'},
    {0x13, 'r', 'R'},  {0x14, 't', 'T'},  {0x15, 'y', 'Y'},  {0x16, 'u', 'U'},  {0x17, 'i', 'I'},
    {0x18, 'o', 'O'},  {0x19, 'p', 'P'},  {0x1a, '[', '{'},  {0x1b, ']', '}'},  {0x1e, 'a', 'A'},
    {0x1f, 's', 'S'},  {0x20, 'd', 'D'},  {0x21, 'f', 'F'},  {0x22, 'g', 'G'},  {0x23, 'h', 'H'},
    {0x24, 'j', 'J'},  {0x25, 'k', 'K'},  {0x26, 'l', 'L'},  {0x27, ';', ':'},  {0x28, '\'', '"'},
    {0x29, '`', '~'},  {0x2b, '\\', '|'}, {0x2c, 'z', 'Z'},  {0x2d, 'x', 'X'},  {0x2e, 'c', 'C'},
    {0x2f, 'v', 'V'},  {0x30, 'b', 'B'},  {0x31, 'n', 'N'},  {0x32, 'm', 'M'},  {0x33, ',', '<'},
    {0x34, '.', '>'},  {0x35, '/', '?'},  {0x39, ' ', ' '},
    // The key beside the left Shift on ISO keyboards, which US keyboards lack.
    {0x56, '\\', '|'},
};

}  // namespace

// Position 0x1e gives 'a', or 'A' with shift; a position without a row, such as 0x01, gives false.
bool us_character(uint8_t position, bool shift, uint8_t* code)
{
    for (const us_key& key : us_keys) {
        if (key.position == position) {
            *code = static_cast<uint8_t>(shift ? key.shifted : key.plain);
            return true;
        }
    }
    return false;
}

// Only the plain column is searched, so '1' gives '!' but '!' itself gives false. Backslash has
// two rows, and both shift to '|', so stopping at the first loses nothing.
bool us_shifted(uint8_t plain, uint8_t* shifted)
{
    for (const us_key& key : us_keys) {
        if (static_cast<uint8_t>(key.plain) == plain) {
            *shifted = static_cast<uint8_t>(key.shifted);
            return true;
        }
    }
    return false;
}
