// The walk through a WAV file's chunks (see wav.h); the file system is not
// touched here.
#include "display/thumbnail/wav.h"

#include <cstring>

namespace {

uint32_t little_endian(const unsigned char* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

// The extensible format's PCM subformat, after its first two bytes (1).
const unsigned char pcm_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// The extensible format's body: the plain one, its extension's size, valid
// bits, channel mask, then the subformat.
constexpr size_t extensible_size = wav_longest_read;

wav_step verdict(bool draw)
{
    wav_step step = {};
    step.done = true;
    step.draw = draw;
    return step;
}

wav_step read_at(const wav_step& from, wav_read what, uint64_t offset, size_t length)
{
    wav_step step = from;
    step.what = what;
    step.offset = offset;
    step.length = length;
    return step;
}

// The format chunk's first bytes (up to extensible_size of them, fewer where
// the chunk is shorter).
bool eight_bit_pcm(const unsigned char* fmt, size_t size)
{
    if (size < 16) {
        return false;
    }
    const uint32_t format = little_endian(fmt, 2);
    const bool eight_bits = little_endian(fmt + 14, 2) == 8;
    if (format == 1) {
        return eight_bits;
    }
    if (format != 0xfffe || size < extensible_size) {
        return false;
    }
    return eight_bits && little_endian(fmt + 24, 2) == 1 &&
           std::memcmp(fmt + 26, pcm_guid_tail, sizeof pcm_guid_tail) == 0;
}

}  // namespace

wav_step wav_start()
{
    return read_at(wav_step{}, wav_read::riff_header, 0, 12);
}

wav_step wav_next(const wav_step& step, const unsigned char* bytes, size_t got, uint64_t file_size)
{
    if (step.done) {
        return step;
    }
    switch (step.what) {
    case wav_read::riff_header:
        if (got < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
            return verdict(true);
        }
        return read_at(step, wav_read::chunk_header, 12, 8);
    case wav_read::chunk_header: {
        if (got < 8 || step.chunks >= wav_most_chunks) {
            return verdict(false);  // no format chunk before the end
        }
        const uint32_t size = little_endian(bytes + 4, 4);
        if (std::memcmp(bytes, "fmt ", 4) == 0) {
            if (size < 16) {
                return verdict(false);
            }
            wav_step next = read_at(step, wav_read::format, step.offset + 8,
                                    size < extensible_size ? size : extensible_size);
            next.chunks = step.chunks + 1;
            return next;
        }
        if (std::memcmp(bytes, "data", 4) == 0) {
            return verdict(false);  // samples before any format: nothing says 8-bit
        }
        // Chunks are padded to an even size; one that ends past the file
        // ends the walk.
        const uint64_t end = step.offset + 8 + size + (size & 1);
        if (end + 8 > file_size) {
            return verdict(false);
        }
        wav_step next = read_at(step, wav_read::chunk_header, end, 8);
        next.chunks = step.chunks + 1;
        return next;
    }
    case wav_read::format:
        return verdict(got == step.length && eight_bit_pcm(bytes, got));
    }
    return verdict(false);
}
