// Pages through an 8-bit sample file: three strips of 640 samples a screen,
// each with a red centre line, grey guide lines and the green waveform.
#include "viewer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/display.h"

int16_t sample_offset = 0;
uint8_t sample_byte = 0;

static FILE* sample_file;
// The stream's buffer is ours so that reading needs no allocation; a large one
// keeps system calls rare when paging quickly through a big file. A target
// with a small data segment builds it smaller.
#ifndef TIRVEL_SAMPLE_BUFFER
#define TIRVEL_SAMPLE_BUFFER (1 << 16)
#endif
static char sample_buffer[TIRVEL_SAMPLE_BUFFER];

// The read that takes no lock: one thread reads the stream. Each platform's C
// library names it its own way; POSIX's is the default.
// A build may name a read of its own (TIRVEL_GETC), as Windows does to keep
// its window alive while a read waits.
#ifdef TIRVEL_GETC
int TIRVEL_GETC(FILE* file);
#define TIRVEL_GETC_UNLOCKED TIRVEL_GETC
#endif
#ifndef TIRVEL_GETC_UNLOCKED
#define TIRVEL_GETC_UNLOCKED getc_unlocked
#endif

// The open of the sample file. Two builds name their own: the thumbnailer's,
// which hands over the descriptor it has already opened and checked, so that
// the file read is the file checked; and the web page's, which also opens
// the file that its worker streams from a server without byte ranges.
#ifdef TIRVEL_FOPEN
FILE* TIRVEL_FOPEN(const char* name, const char* mode);
#else
#define TIRVEL_FOPEN std::fopen
#endif

static const char usage_text[] =
    "syntax... TIRVEL {sample filename}\n"
    "View .VOC .WAV and raw audio sample files.\n"
    "NOTE: requires EGA or VGA\n"
    "Press any key to exit.\n";

constexpr int16_t first_centre = 45;
constexpr int16_t strip_spacing = 112;
constexpr int16_t centre_limit = 350;
constexpr int16_t guide_distance = 45;
constexpr int16_t line_end = 640;
constexpr int16_t samples_per_strip = 640;

constexpr int16_t centre_colour = 4;
constexpr int16_t guide_colour = 7;
constexpr int16_t wave_colour = 2;

void exit_after_key()
{
    read_key();
    set_video_mode(-1);
    std::exit(0);
}

uint8_t next_sample()
{
    // A failed read ends the data just as the end of the file does: a
    // directory that slipped through or a failing disk would otherwise give
    // flat pages forever.
    const int c = TIRVEL_GETC_UNLOCKED(sample_file);
    if (c == EOF) {
        exit_after_key();
    }
    // One store: sample_byte is a char type, which may alias the stream's
    // own pointers, so every store to it makes them be loaded again.
    sample_byte = static_cast<uint8_t>(c + (sample_offset & 0xFF));
    return sample_byte;
}

bool is_sam_name(const char* name)
{
    const size_t length = std::strlen(name);
    if (length < 3) {
        return false;
    }
    const char* tail = name + length - 3;
    for (int i = 0; i < 3; ++i) {
        char c = tail[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != "SAM"[i]) {
            return false;
        }
    }
    return true;
}

int16_t plot_offset(uint8_t value)
{
    // Integer division truncates toward zero, so 126 to 130 share the centre.
    return static_cast<int16_t>((static_cast<int16_t>(value) - 128) * 90 / 256);
}

static bool is_directory(FILE* file)
{
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

bool open_samples(const char* name)
{
    if (sample_file != nullptr) {
        std::fclose(sample_file);
    }
    sample_file = TIRVEL_FOPEN(name, "rb");
    // A directory opens on Linux, but every read from it fails.
    if (sample_file != nullptr && is_directory(sample_file)) {
        std::fclose(sample_file);
        sample_file = nullptr;
    }
    if (sample_file == nullptr) {
        return false;
    }
    std::setvbuf(sample_file, sample_buffer, _IOFBF, sizeof sample_buffer);
    sample_offset = is_sam_name(name) ? 128 : 0;
    return true;
}

static void draw_horizontal(int16_t y, int16_t colour)
{
    move_to(0, y);
    set_colour(colour);
    line_to(line_end, y);
}

void draw_page()
{
    for (int16_t c = first_centre; c < centre_limit; c = static_cast<int16_t>(c + strip_spacing)) {
        draw_horizontal(c, centre_colour);
        draw_horizontal(static_cast<int16_t>(c - guide_distance), guide_colour);
        draw_horizontal(static_cast<int16_t>(c + guide_distance), guide_colour);
        move_to(0, c);
        set_colour(wave_colour);
        for (int16_t x = 0; x < samples_per_strip; ++x) {
            const uint8_t v = next_sample();
            line_to(x, static_cast<int16_t>(c + plot_offset(v)));
        }
    }
}

void run_viewer(int argc, char** argv)
{
    if (argc < 2 || argv[1] == nullptr) {
        write_text(usage_text);
        exit_after_key();
    }
    const char* name = argv[1];
    if (!open_samples(name)) {
        exit_after_key();
    }
    set_title(name);
    set_video_mode(16);
    for (;;) {
        draw_page();
        if (read_key() == escape_key) {
            write_text("Press any key to exit.");
            exit_after_key();
        }
        clear_screen(0);
    }
}
