// libFuzzer target for the terminal key decoder: any byte stream, cut into
// reads at any points, decodes to keys with progress and sane codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/terminal/decode.h"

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
        // Escape comes only from a lone Escape byte, never from a longer sequence.
        if (key.count == 1 && key.code[0] == 27 && (taken != 1 || data[pos] != 27)) {
            std::abort();
        }
        pos += taken;
    }
    return 0;
}
