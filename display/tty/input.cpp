// The keys read from standard input and the replies to our one query: every
// byte that comes from a terminal, key or reply, goes through one decoder,
// and a sequence split across reads is put together again if its rest comes
// within the escape time.
#include "display/tty/input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "display/posix/clock.h"
#include "display/terminal/caps.h"
#include "display/tty/decode.h"
#include "display/tty/tty.h"

namespace {

// Standard input's bytes that are not yet keys. Owned by the key reader; a
// query on standard input adds to it, taking the replies out.
struct input_state {
    uint8_t pending[2 * longest_answer];
    size_t length;
    bool ended;
    reply_kind skipping;  // the rest of a cut reply is still coming
};

input_state input;

wait_result wait_for_input(int timeout_ms)
{
    return tty_wait_for(STDIN_FILENO, POLLIN, timeout_ms, true);
}

// Reads what is there; false when the input has ended or failed for good.
bool read_more()
{
    if (input.length == sizeof input.pending) {
        return true;
    }
    const ssize_t got = read(STDIN_FILENO, input.pending + input.length, sizeof input.pending - input.length);
    if (got > 0) {
        input.length += static_cast<size_t>(got);
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    input.ended = true;
    return false;
}

void take(size_t count)
{
    std::memmove(input.pending, input.pending + count, input.length - count);
    input.length -= count;
}

// Drops what belongs to a reply too long to hold, as far as it is there.
void skip_cut_reply(uint8_t* bytes, size_t* length, size_t from, reply_kind* skipping)
{
    if (*skipping == reply_none) {
        return;
    }
    bool ended = false;
    const size_t count = skip_reply_rest(*skipping, bytes + from, *length - from, &ended);
    std::memmove(bytes + from, bytes + from + count, *length - from - count);
    *length -= count;
    if (ended) {
        *skipping = reply_none;
    }
}

bool is_cut(reply_kind kind)
{
    return kind == reply_cut_csi || kind == reply_cut_string;
}

key_wait wait_for_key(key_codes* key)
{
    for (;;) {
        if (tty_redraw_wanted()) {
            tty_redraw_taken();
            return redraw_needed;
        }
        skip_cut_reply(input.pending, &input.length, 0, &input.skipping);
        if (input.length > 0) {
            terminal_reply reply = {};
            size_t taken = decode_terminal_key(input.pending, input.length, input.ended, key, &reply);
            if (taken == 0) {
                // The start of a key's sequence: the rest comes at once or
                // never. A reply's rest may come late, in pieces.
                const bool reply_start = is_reply_start(input.pending, input.length);
                const wait_result waited = wait_for_input(reply_start ? -1 : escape_timeout_ms);
                if (waited == input_ready) {
                    read_more();
                    continue;
                }
                if (waited == interrupted || reply_start) {
                    continue;
                }
                taken = decode_terminal_key(input.pending, input.length, true, key, &reply);
            }
            take(taken);
            if (is_cut(reply.kind)) {
                input.skipping = reply.kind;
            }
            if (key->count == 0 && reply.kind == reply_focus_in && tty_picture_shown()) {
                return redraw_needed;  // shown again (tmux's focus report)
            }
            if (key->count == 0) {
                continue;  // a late answer to a terminal query, a focus out
            }
            return got_key;
        }
        if (input.ended) {
            return no_key_ever;
        }
        if (wait_for_input(-1) == input_ready) {
            read_more();
        }
    }
}

// Takes the replies out of bytes[from, *length) and leaves the keys where they
// are; returns where it stopped, at the start of a sequence still incomplete.
size_t take_replies(uint8_t* bytes, size_t* length, size_t from, terminal_answers* answers)
{
    size_t pos = from;
    while (pos < *length) {
        key_codes key;
        terminal_reply reply;
        const size_t taken = decode_terminal_key(bytes + pos, *length - pos, false, &key, &reply);
        if (taken == 0) {
            break;
        }
        if (reply.kind == reply_none) {
            pos += taken;
            continue;
        }
        note_answer(reply, answers);
        std::memmove(bytes + pos, bytes + pos + taken, *length - pos - taken);
        *length -= taken;
        if (is_cut(reply.kind)) {
            input.skipping = reply.kind;
        }
        skip_cut_reply(bytes, length, pos, &input.skipping);
    }
    return pos;
}

}  // namespace

key_wait tty_read_key(key_codes* key)
{
    tty_enter_key_mode();
    return wait_for_key(key);
}

// fd is the picture's terminal.
terminal_answers tty_ask(int fd, const char* question, size_t length, int timeout_ms, int attributes)
{
    tty_startup();
    terminal_answers answers = {};
    tty_begin_query(fd);
    tty_write(fd, question, length);
    // Replies come on the terminal's input. When that is our standard input,
    // whatever the user types meanwhile is read as keys later; from another
    // terminal's input only the replies count.
    const bool from_stdin = tty_same_terminal(STDIN_FILENO, fd);
    static uint8_t other[sizeof input.pending];
    size_t other_length = 0;
    uint8_t* bytes = from_stdin ? input.pending : other;
    size_t* filled = from_stdin ? &input.length : &other_length;
    const int source = from_stdin ? STDIN_FILENO : fd;
    size_t scanned = 0;
    const long deadline = monotonic_ms() + timeout_ms;
    while (answers.attributes < attributes && *filled < sizeof input.pending) {
        const long left = deadline - monotonic_ms();
        if (left <= 0) {
            break;
        }
        if (tty_wait_for(source, POLLIN, static_cast<int>(left), false) != input_ready) {
            continue;
        }
        const ssize_t n = read(source, bytes + *filled, sizeof input.pending - *filled);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        *filled += static_cast<size_t>(n);
        scanned = take_replies(bytes, filled, scanned, &answers);
        if (!from_stdin) {
            std::memmove(bytes, bytes + scanned, *filled - scanned);
            *filled -= scanned;
            scanned = 0;
        }
    }
    tty_end_query();
    return answers;
}

bool tty_key_ready()
{
    if (input.length > 0) {
        return true;
    }
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
}
