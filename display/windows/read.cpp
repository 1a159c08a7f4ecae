// The sample file's reads on Windows (see read.h): a thread of their own does
// each ReadFile, and the viewer waits for it with an eye on the window only
// when it does not end at once.
#include "display/windows/read.h"

#include <io.h>

namespace {

// As long as the stream buffer the viewer sets: as few reads as there.
unsigned char buffer[1 << 16];
DWORD filled;
DWORD next;
bool at_end;
FILE* reading;
HANDLE source;
HANDLE read_asked;  // auto-reset: one read a signal
HANDLE read_done;   // manual-reset, cleared before each ask
HANDLE reader;
// A read that ends within this needs no look at the window.
constexpr DWORD quick_read_ms = 100;

DWORD WINAPI read_when_asked(void*)
{
    for (;;) {
        WaitForSingleObject(read_asked, INFINITE);
        DWORD got = 0;
        if (!ReadFile(source, buffer, sizeof buffer, &got, nullptr)) {
            got = 0;  // a failed read ends the data, as the end of the file does
        }
        filled = got;
        SetEvent(read_done);
    }
}

bool start_reader()
{
    read_asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    read_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (read_asked != nullptr && read_done != nullptr) {
        reader = CreateThread(nullptr, 64 * 1024, read_when_asked, nullptr, 0, nullptr);
    }
    return reader != nullptr;
}

}  // namespace

int windows_getc(FILE* file)
{
    if (file != reading) {
        reading = file;
        source = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
        filled = next = 0;
        at_end = source == INVALID_HANDLE_VALUE;
    }
    if (next < filled) {
        return buffer[next++];
    }
    if (at_end) {
        return EOF;
    }
    if (reader != nullptr || start_reader()) {
        ResetEvent(read_done);
        SetEvent(read_asked);
        if (WaitForSingleObject(read_done, quick_read_ms) != WAIT_OBJECT_0) {
            windows_wait_while_reading(read_done);
        }
    } else if (!ReadFile(source, buffer, sizeof buffer, &filled, nullptr)) {
        filled = 0;  // no thread to be had: the read as it always was
    }
    next = 0;
    if (filled == 0) {
        at_end = true;
        return EOF;
    }
    return buffer[next++];
}
