// The keys read from standard input and the replies to our one query: every
// byte that comes from a terminal, key or reply, goes through one decoder.
// A sequence split across reads is put together again if its rest comes
// within the escape time; only the start of an answer to our query, while
// the query waits for it, waits for its rest longer.
#include "display/tty/input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "display/posix/clock.h"
#include "display/tty/answers.h"
#include "display/tty/decode.h"
#include "display/tty/tty.h"

namespace {

// Standard input's bytes that are not yet keys. Owned by the key reader; a
// query on standard input adds to it, taking the replies out.
struct input_state {
    uint8_t pending[2 * longest_answer];
    size_t length;
    bool ended;
    reply_rest skipping;  // the rest of a cut reply is still coming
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
void skip_cut_reply(uint8_t* bytes, size_t* length, size_t from, reply_rest* rest)
{
    if (rest->cut == reply_none) {
        return;
    }
    const size_t count = skip_reply_rest(rest, bytes + from, *length - from);
    std::memmove(bytes + from, bytes + from + count, *length - from - count);
    *length -= count;
}

void start_skipping(const terminal_reply& reply, reply_rest* rest)
{
    if (reply.kind == reply_cut_csi || reply.kind == reply_cut_string) {
        *rest = reply_rest{reply.kind, false, 0};
    }
}

key_wait wait_for_key(key_codes* key)
{
    for (;;) {
        if (tty_redraw_wanted()) {
            tty_redraw_taken();
            return redraw_needed;
        }
        skip_cut_reply(input.pending, &input.length, 0, &input.skipping);
        if (input.skipping.cut != reply_none) {
            // All there was is skipped. The rest comes in the same burst: a
            // pause of the escape time ends it as well, so that the keys
            // after a reply that never ended still count.
            if (input.ended) {
                return no_key_ever;
            }
            const wait_result waited = wait_for_input(escape_timeout_ms);
            if (waited == input_ready) {
                read_more();
            } else if (waited == timed_out) {
                input.skipping.cut = reply_none;
            }
            continue;
        }
        if (input.length > 0) {
            terminal_reply reply = {};
            size_t taken = decode_terminal_key(input.pending, input.length, input.ended, key, &reply);
            if (taken == 0) {
                // The start of a sequence: the rest comes at once or never.
                // No answer is awaited here (the query has given up on any
                // that is still to come), so a late one's start has the
                // escape time too, and an Escape never waits for it.
                const wait_result waited = wait_for_input(escape_timeout_ms);
                if (waited == input_ready) {
                    read_more();
                    continue;
                }
                if (waited == interrupted) {
                    continue;
                }
                taken = decode_terminal_key(input.pending, input.length, true, key, &reply);
            }
            take(taken);
            start_skipping(reply, &input.skipping);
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
// *stalled: that start is no answer's, so that its rest has only the escape
// time; an answer's start waits for its rest as long as the query waits.
size_t take_replies(uint8_t* bytes, size_t* length, size_t from, reply_rest* skipping, terminal_answers* answers,
                    bool* stalled)
{
    size_t pos = from;
    *stalled = false;
    skip_cut_reply(bytes, length, pos, skipping);
    while (pos < *length && skipping->cut == reply_none) {
        key_codes key;
        terminal_reply reply;
        const size_t taken = decode_terminal_key(bytes + pos, *length - pos, false, &key, &reply);
        if (taken == 0) {
            *stalled = !may_become_answer(bytes + pos, *length - pos);
            break;
        }
        if (reply.kind == reply_none) {
            pos += taken;
            continue;
        }
        note_answer(reply, answers);
        std::memmove(bytes + pos, bytes + pos + taken, *length - pos - taken);
        *length -= taken;
        start_skipping(reply, skipping);
        skip_cut_reply(bytes, length, pos, skipping);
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
    reply_rest other_skipping = {};
    uint8_t* bytes = from_stdin ? input.pending : other;
    size_t* filled = from_stdin ? &input.length : &other_length;
    reply_rest* skipping = from_stdin ? &input.skipping : &other_skipping;
    const int source = from_stdin ? STDIN_FILENO : fd;
    size_t scanned = 0;
    bool stalled = false;
    const long deadline = monotonic_ms() + timeout_ms;
    while (answers.attributes < attributes && *filled < sizeof input.pending) {
        const long left = deadline - monotonic_ms();
        if (left <= 0) {
            break;
        }
        const int wait_ms = stalled && left > escape_timeout_ms ? escape_timeout_ms : static_cast<int>(left);
        const wait_result waited = tty_wait_for(source, POLLIN, wait_ms, false);
        if (waited == timed_out && stalled) {
            // Its rest did not come: its first byte is a key, and the bytes
            // after it are looked at afresh.
            scanned = take_replies(bytes, filled, scanned + 1, skipping, &answers, &stalled);
        } else if (waited == input_ready) {
            const ssize_t n = read(source, bytes + *filled, sizeof input.pending - *filled);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            *filled += static_cast<size_t>(n);
            scanned = take_replies(bytes, filled, scanned, skipping, &answers, &stalled);
        } else {
            continue;
        }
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
