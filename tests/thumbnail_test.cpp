// The thumbnailer's command line as data: sizes, input URIs, the box; and
// which files it draws, walked as it walks them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "display/thumbnail/args.h"
#include "display/thumbnail/wav.h"

// Checks the thumbnailer in two halves. The argument tests feed tables of texts to the parsers and
// look at an output only where the parser reports success. The WAV tests build files as strings
// from little-endian fields, chunks and a RIFF wrapper, then hand them to a loop that serves each
// read the walk asks for until it says whether to draw. No file is opened, so a 4 GiB one costs
// only the bytes that differ from zero.
TEST(ThumbnailArgs, Sizes)
{
    // The accepted range is 4 to 2048 with both ends included. "0256" must be read as decimal 256,
    // not as octal, and the long row of digits must be refused rather than wrap round into the
    // range.
    struct {
        const char* text;
        bool ok;
        int size;
    } cases[] = {
        {"128", true, 128},   {"4", true, 4},       {"2048", true, 2048}, {"0256", true, 256},
        {"3", false, 0},      {"0", false, 0},      {"2049", false, 0},   {"", false, 0},
        {"-128", false, 0},   {"+128", false, 0},   {"12x", false, 0},    {" 128", false, 0},
        {"128 ", false, 0},   {"1e3", false, 0},    {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so a parser that returns true without storing a size
        // fails the second check.
        int size = -1;
        EXPECT_EQ(parse_thumbnail_size(c.text, &size), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.text;
        }
    }
    int size = -1;
    EXPECT_FALSE(parse_thumbnail_size(nullptr, &size));
}

TEST(ThumbnailArgs, InputPaths)
{
    // The order of steps matters here: the query and fragment are cut before percent-decoding, so
    // "?q=1" goes while "%3F" stays in the path as a question mark. Decoding runs once: "%25c"
    // becomes "%c" and is not read again as an escape. A decoded NUL is refused, since it would
    // end the path early as a C string.
    struct {
        const char* input;
        bool ok;
        const char* path;
    } cases[] = {
        {"/home/a/bell.sam", true, "/home/a/bell.sam"},
        {"bell.sam", true, "bell.sam"},
        {"a:b.raw", true, "a:b.raw"},                       // a colon is no scheme
        {"dir/x://y.raw", true, "dir/x://y.raw"},           // nor after a slash
        {"file:///home/a/bell.sam", true, "/home/a/bell.sam"},
        {"FILE:///x.raw", true, "/x.raw"},
        {"file://localhost/x.raw", true, "/x.raw"},
        {"file:/x.raw", true, "/x.raw"},
        {"file:///a%20b%25c.sam", true, "/a b%c.sam"},
        {"file:///caf%C3%A9.raw", true, "/caf\xC3\xA9.raw"},
        {"file:///x.raw?q=1#top", true, "/x.raw"},
        {"file:///x%3Fy.raw", true, "/x?y.raw"},
        {"file://elsewhere/x.raw", false, ""},
        {"file://", false, ""},
        {"file:x.raw", false, ""},
        {"file:///x%2", false, ""},
        {"file:///x%zz", false, ""},
        {"file:///x%00.raw", false, ""},
        {"http://host/x.raw", false, ""},
        {"smb://host/x.raw", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        // Holds text beforehand so that a parser which appends to the output instead of replacing
        // it is caught.
        std::string path = "left over";
        EXPECT_EQ(thumbnail_input_path(c.input, &path), c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(path, c.path) << c.input;
        }
    }
}

TEST(ThumbnailArgs, BoxIsTheLargest4To3WithinTheSquare)
{
    // The height is three quarters of the size rounded down: 130 * 3 / 4 is 97.5 and gives 97.
    struct {
        int size, width, height;
    } cases[] = {{128, 128, 96}, {256, 256, 192}, {512, 512, 384}, {130, 130, 97}, {4, 4, 3}, {2048, 2048, 1536}};
    for (const auto& c : cases) {
        int width = 0, height = 0;
        thumbnail_box(c.size, &width, &height);
        EXPECT_EQ(width, c.width) << c.size;
        EXPECT_EQ(height, c.height) << c.size;
    }
}

namespace {

// Low byte first, as RIFF stores numbers: le(8000, 4) gives 40 1f 00 00. At most 4 bytes may be
// asked for, since a 32-bit value cannot be shifted by 32.
std::string le(uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xff);
    }
    return out;
}

// The id must have at least four characters, as exactly four are copied. The size field counts the
// body alone, while an odd body is followed by a pad byte: "INFOx" has size 5 and takes 8 + 5 + 1
// = 14 bytes. A walk that forgets the pad lands one byte early on the next header.
std::string chunk(const char* id, const std::string& body)
{
    std::string out = std::string(id, 4) + le(static_cast<uint32_t>(body.size()), 4) + body;
    return body.size() % 2 != 0 ? out + '\0' : out;
}

// The 16 bytes of a plain format chunk. The byte rate and the block size follow from the other
// fields: 2 channels of 16 bits give 32000 and 4.
std::string fmt_body(uint32_t format, uint32_t channels, uint32_t bits)
{
    return le(format, 2) + le(channels, 2) + le(8000, 4) + le(8000 * channels * bits / 8, 4) +
           le(channels * bits / 8, 2) + le(bits, 2);
}

// A 40-byte body: the plain 16, then a length field of 22 for what follows it (2 + 4 + 2 + 14).
// The real format sits in subformat, as the leading field holds only 0xfffe.
std::string extensible(uint32_t bits, uint32_t subformat)
{
    // The length is given because the text begins with a zero byte and would otherwise be taken as
    // empty.
    const std::string guid_tail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    return fmt_body(0xfffe, 2, bits) + le(22, 2) + le(bits, 2) + le(3, 4) + le(subformat, 2) + guid_tail;
}

std::string wav(const std::string& chunks)
{
    // The RIFF size counts "WAVE" and the chunks, but not the 8 bytes before it.
    return "RIFF" + le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

// A file as its first bytes, zeros up to its size (a sparse file), and
// maybe more bytes further on.
struct file_bytes {
    std::string head;
    // May exceed head and later together; positions covered by neither read as zero.
    uint64_t size;
    std::string later;
    uint64_t later_at;
};

// The walk with its reads served from the file; also how many bytes it read.
bool drawn(const file_bytes& file, uint64_t* read)
{
    *read = 0;
    wav_step step = wav_start();
    for (int steps = 0; !step.done; ++steps) {
        // Bounds the loop should the walk never finish, and keeps a too long request from running
        // past the buffer below.
        if (steps > wav_most_chunks + 2 || step.length > wav_longest_read) {
            ADD_FAILURE() << "the walk asks for " << step.length << " bytes at step " << steps;
            return false;
        }
        // Cleared for each step, so the gaps of the file need no writing.
        unsigned char bytes[wav_longest_read] = {};
        size_t got = 0;
        // Stops at the end of the file, which leaves got smaller than the length asked for, or 0
        // when the offset lies beyond the end, as a real read would.
        for (uint64_t at = step.offset; got < step.length && at < file.size; ++at, ++got) {
            if (at < file.head.size()) {
                bytes[got] = static_cast<unsigned char>(file.head[at]);
            } else if (at >= file.later_at && at - file.later_at < file.later.size()) {
                bytes[got] = static_cast<unsigned char>(file.later[at - file.later_at]);
            }
        }
        *read += got;
        step = wav_next(step, bytes, got, file.size);
    }
    return step.draw;
}

}  // namespace

TEST(ThumbnailWav, WhichFilesAreDrawn)
{
    const std::string data = chunk("data", "\x80\x80");
    const std::string pcm8 = chunk("fmt ", fmt_body(1, 1, 8));
    // A file is refused only when it is a WAVE file without an 8-bit PCM format ahead of its
    // samples; anything else, even an empty file, is drawn. Cutting at 30 bytes leaves 10 of the
    // 16 format bytes. The oversized chunk starts its body at 20, and 20 + 0xfffffff0 would wrap
    // to 4 in 32 bits. In the last case each 8 zero bytes make a chunk of size 0, and a good
    // format behind too many of them is not reached.
    struct {
        const char* what;
        std::string head;
        bool drawn;
    } cases[] = {
        {"a raw file", "\x80\x81\x7f", true},
        {"nothing at all", "", true},
        {"a VOC file", "Creative Voice File\x1a", true},
        {"RIFF of another kind", "RIFF" + le(4, 4) + "AVI LIST", true},
        {"8-bit mono", wav(pcm8 + data), true},
        {"8-bit stereo", wav(chunk("fmt ", fmt_body(1, 2, 8)) + data), true},
        {"8-bit after a LIST chunk of odd size", wav(chunk("LIST", "INFOx") + pcm8 + data), true},
        {"8-bit extensible PCM", wav(chunk("fmt ", extensible(8, 1)) + data), true},
        {"16-bit music", wav(chunk("fmt ", fmt_body(1, 2, 16)) + data), false},
        {"24-bit extensible PCM", wav(chunk("fmt ", extensible(24, 1)) + data), false},
        {"8-bit extensible, not PCM", wav(chunk("fmt ", extensible(8, 3)) + data), false},
        {"8-bit A-law", wav(chunk("fmt ", fmt_body(6, 1, 8)) + data), false},
        {"a format chunk too short", wav(chunk("fmt ", fmt_body(1, 1, 8).substr(0, 14)) + data), false},
        {"the format cut off by the end", wav(pcm8).substr(0, 30), false},
        {"samples before any format", wav(data + pcm8), false},
        {"no format chunk", wav(chunk("LIST", "INFO")), false},
        {"a chunk longer than the file", wav(chunk("JUNK", "ab").replace(4, 4, le(0xfffffff0u, 4)) + pcm8), false},
        {"8-bit after a LIST chunk of 5,000 bytes", wav(chunk("LIST", std::string(5000, 'i')) + pcm8 + data), true},
        {"8-bit extensible after 100 small chunks",
         wav([] {
             // Each chunk takes 10 bytes, so the format chunk starts at 12 + 1000 = 1012 and is
             // found only by stepping from chunk to chunk.
             std::string chunks;
             for (int i = 0; i < 100; ++i) chunks += chunk("JUNK", "ab");
             return chunks;
         }() + chunk("fmt ", extensible(8, 1)) + data),
         true},
        {"16-bit after a LIST chunk of 5,000 bytes", wav(chunk("LIST", std::string(5000, 'i')) +
                                                         chunk("fmt ", fmt_body(1, 2, 16)) + data),
         false},
        {"more empty chunks than any real file has", wav(std::string(8 * (wav_most_chunks + 1), '\0') + pcm8),
         false},
    };
    for (const auto& c : cases) {
        uint64_t read = 0;
        EXPECT_EQ(drawn({c.head, c.head.size(), "", 0}, &read), c.drawn) << c.what;
    }
}

TEST(ThumbnailWav, AWavFileIsWalkedBySeeking)
{
    // A 4 GiB file whose format chunk follows a 3 GiB JUNK chunk: drawn,
    // with a few dozen bytes read.
    const uint32_t junk = 3u << 30;
    const std::string head = "RIFF" + le(0xfffffff0u, 4) + "WAVE" + "JUNK" + le(junk, 4);
    // The later bytes begin where the JUNK body ends, at 20 + 3 GiB, an offset that does not fit
    // in a signed 32-bit number.
    const file_bytes file{head, 4ull << 30, chunk("fmt ", fmt_body(1, 1, 8)) + chunk("data", "\x80"),
                          head.size() + junk};
    uint64_t read = 0;
    EXPECT_TRUE(drawn(file, &read));
    // The RIFF header, the JUNK header, the format header and the format body: 44 bytes, with none
    // of the JUNK body among them.
    EXPECT_LE(read, 12u + 8u + 8u + 16u);
}
