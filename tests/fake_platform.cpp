// The platform the front's unit tests link instead of a real one; see
// fake_platform.h for its trace.
#include "fake_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/platform.h"
#include "display/screen/screen.h"

const key_codes* fake_platform_keys;
size_t fake_platform_key_count;
bool fake_back_end_can_show = true;
int fake_platform_trace_fd = -1;

namespace {

// Counts up for the life of the process and is not set back, so a list of keys is read from its
// start only in a process that has not yet taken a key.
size_t next_key;

long bytes_out()
{
    struct stat st;
    // The size of the file counts only what has reached it: text still in stdio's buffer is left
    // out, which is how a trace shows whether output was flushed before a call.
    return fstat(STDOUT_FILENO, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

long fake_platform_lit_pixels()
{
    long lit = 0;
    for (const auto& row : screen_pixels) {
        for (const uint8_t pixel : row) {
            lit += pixel != 0;
        }
    }
    return lit;
}

void fake_platform_note(const char* line)
{
    const std::string text = std::string(line) + "\n";
    // Line and newline go out in one write. An unset descriptor or a short write aborts, so a
    // broken trace ends the process by a signal rather than passing for a shorter one.
    if (fake_platform_trace_fd < 0 || write(fake_platform_trace_fd, text.data(), text.size()) !=
                                          static_cast<ssize_t>(text.size())) {
        std::abort();
    }
}

void console_startup()
{
    fake_platform_note("startup");
}

void console_restore()
{
    fake_platform_note("restore");
}

void console_key_mode()
{
    fake_platform_note("key mode");
}

void console_text_written(const char*)
{
    fake_platform_note(("written " + std::to_string(bytes_out())).c_str());
}

bool back_end_open(const char* title)
{
    fake_platform_note((std::string("open ") + title).c_str());
    return fake_back_end_can_show;
}

void back_end_present()
{
    fake_platform_note(("present " + std::to_string(bytes_out()) + " " + std::to_string(fake_platform_lit_pixels())).c_str());
}

bool back_end_wait_key(key_codes* key)
{
    fake_platform_note("wait");
    // With the list used up, the key is left unwritten and false is the answer, noted after the
    // "wait" line.
    if (next_key == fake_platform_key_count) {
        fake_platform_note("no key");
        return false;
    }
    *key = fake_platform_keys[next_key++];
    return true;
}

void back_end_place_text()
{
    fake_platform_note(("place " + std::to_string(bytes_out())).c_str());
}

void back_end_close()
{
    fake_platform_note("close");
}
