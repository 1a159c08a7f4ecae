// Whether a WAV file gets a thumbnail, found by walking its chunks as data:
// each step says which bytes to read next, so that a format chunk far into
// the file is reached by seeking past what comes before it.
#pragma once

#include <cstddef>
#include <cstdint>

// What a step asks to read.
enum class wav_read { riff_header, chunk_header, format };

struct wav_step {
    bool done;        // the walk is over: draw says whether the file is drawn
    bool draw;
    wav_read what;    // else: `length` bytes at `offset`, and what they are
    uint64_t offset;
    size_t length;
    int chunks;       // chunk headers read so far
};

// Chunk headers read at most before the walk gives up: a real file has a
// few chunks before its format; a file of millions of empty ones is junk.
constexpr int wav_most_chunks = 1024;

// The most bytes a step asks for: the extensible format chunk's body.
constexpr size_t wav_longest_read = 40;

// The first read: the RIFF header.
wav_step wav_start();

// The step after `step`, given the `got` bytes its read returned (fewer than
// asked at the end of the file) and the file's size. Any file but a WAV file
// is drawn; a WAV file only when its format chunk says 8-bit PCM (format 1,
// or the extensible format with the PCM subformat). Other WAV files (16-bit
// music above all) would be drawn as noise: the file manager's audio icon
// says more.
wav_step wav_next(const wav_step& step, const unsigned char* bytes, size_t got, uint64_t file_size);
