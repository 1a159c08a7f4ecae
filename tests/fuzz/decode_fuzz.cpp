// libFuzzer target for the terminal key decoder: any byte stream, cut into
// reads at any points, decodes to keys with progress and sane codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/tty/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte says how the stream arrives: in reads of 1 to 16 bytes.
    if (size == 0) {
        return 0;
    }
    const size_t chunk = 1 + data[0] % 16;
    ++data;
    --size;
    size_t available = 0;
    size_t pos = 0;
    while (pos < size) {
        if (available < size) {
            available = available + chunk < size ? available + chunk : size;
        }
        const bool last = available == size;
        key_codes key = {};
        const size_t taken = decode_terminal_key(data + pos, available - pos, last, &key);
        if (taken == 0) {
            if (last) {
                std::abort();  // no more bytes can come: the decoder must decide
            }
            continue;
        }
        if (taken > available - pos || taken > longest_answer) {
            std::abort();
        }
        if (key.count == 2 && key.code[0] != 0) {
            std::abort();  // a two-code key always begins with 0
        }
        if (key.count > 2) {
            std::abort();
        }
        // Escape comes only from a lone Escape byte, or from the kitty
        // protocol's ESC [ 27 u (with modifiers after a ';'), never from
        // any other sequence.
        bool kitty_escape = taken >= 5 && data[pos] == 27 && data[pos + 1] == '[' && data[pos + taken - 1] == 'u';
        if (kitty_escape) {
            unsigned first = 0;
            for (size_t i = pos + 2; i < pos + taken && data[i] >= '0' && data[i] <= '9' && first < 1000; ++i) {
                first = first * 10 + static_cast<unsigned>(data[i] - '0');
            }
            kitty_escape = first == 27;
        }
        if (key.count == 1 && key.code[0] == 27 && !kitty_escape && (taken != 1 || data[pos] != 27)) {
            std::abort();
        }
        pos += taken;
    }
    return 0;
}
