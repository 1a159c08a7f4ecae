// Trace format, one record after another:
//   "mode N\n"        set_video_mode(N)
//   "title NAME\n"    set_title
//   "text N\n" + N bytes
//   "wait\n" + 640*350 bytes of screen, then "key K\n" or "nokey\n"
// When the list of keys is used up the run ends as it does when a real input
// ends: display restored, status 0.
#include "fake_display.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "display/screen/screen.h"

const uint8_t* fake_keys;
size_t fake_key_count;
int fake_trace_fd = -1;

static size_t next_key;
static bool graphics_on;

static void trace(const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0 && fake_trace_fd >= 0) {
        const ssize_t n = write(fake_trace_fd, p, size);
        if (n <= 0) {
            std::abort();
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

static void trace_line(const char* format, long value)
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, format, value);
    trace(line, static_cast<size_t>(n));
}

void set_title(const char* file_name)
{
    trace("title ", 6);
    trace(file_name, std::strlen(file_name));
    trace("\n", 1);
}

void set_video_mode(int16_t mode)
{
    trace_line("mode %ld\n", mode);
    if (mode == 16) {
        screen_reset();
        move_to(0, 0);
        graphics_on = true;
    } else {
        graphics_on = false;
    }
}

uint8_t read_key()
{
    trace("wait\n", 5);
    trace(screen_pixels, sizeof screen_pixels);
    if (next_key == fake_key_count) {
        trace("nokey\n", 6);
        set_video_mode(-1);
        std::exit(0);
    }
    const uint8_t key = fake_keys[next_key++];
    trace_line("key %ld\n", key);
    return key;
}

void write_text(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
    trace_line("text %ld\n", static_cast<long>(std::strlen(text)));
    trace(text, std::strlen(text));
    if (graphics_on) {
        screen_write_text(text);
    }
}
