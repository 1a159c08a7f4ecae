// libFuzzer target for the terminal key decoder: any byte stream, cut into
// reads at any points, decodes to keys with progress and sane codes, the
// rest of a reply too long to hold skipped as the key reader skips it.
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
    reply_rest skipping = {};
    while (pos < size) {
        if (available < size) {
            available = available + chunk < size ? available + chunk : size;
        }
        const bool last = available == size;
        if (skipping.cut != reply_none) {
            const size_t skipped = skip_reply_rest(&skipping, data + pos, available - pos);
            if (skipped > available - pos) {
                std::abort();
            }
            pos += skipped;
            if (skipping.cut != reply_none) {
                if (last) {
                    break;  // a cut reply the input ended in
                }
                continue;
            }
            if (pos == available) {
                continue;
            }
        }
        key_codes key = {};
        terminal_reply reply = {};
        const size_t taken = decode_terminal_key(data + pos, available - pos, last, &key, &reply);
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
        // protocol's ESC [ 27 u (with modifiers after a ';'; CSI also in its
        // 8-bit form), never from any other sequence.
        const size_t body = data[pos] == 0x9b ? 1 : 2;
        const bool csi = data[pos] == 0x9b || (taken >= 2 && data[pos] == 27 && data[pos + 1] == '[');
        bool kitty_escape = csi && taken >= body + 3 && data[pos + taken - 1] == 'u';
        if (kitty_escape) {
            unsigned first = 0;
            for (size_t i = pos + body; i < pos + taken && data[i] >= '0' && data[i] <= '9' && first < 1000; ++i) {
                first = first * 10 + static_cast<unsigned>(data[i] - '0');
            }
            kitty_escape = first == 27;
        }
        if (key.count == 1 && key.code[0] == 27 && !kitty_escape && (taken != 1 || data[pos] != 27)) {
            std::abort();
        }
        pos += taken;
        if (reply.kind == reply_cut_csi || reply.kind == reply_cut_string) {
            skipping = reply_rest{reply.kind, false, 0};
        }
    }
    return 0;
}
