// The small C library of the DOS build: only what the viewer and the display
// layer call (one sample file read through a buffer, standard output, the
// end of the process, three string functions), on DOS's own calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "display/dos/dos.h"


namespace {

// The viewer has one file open at a time.
FILE sample_stream;
bool sample_open;
FILE output_stream = {1, nullptr, 0, 0, 0, false, 0};

}  // namespace

extern "C" {

FILE* const stdout = &output_stream;

FILE* fopen(const char* name, const char*)
{
    if (sample_open) {
        return nullptr;
    }
    const int handle = dos_open_read(name);
    if (handle < 0) {
        return nullptr;
    }
    sample_stream = FILE{handle, &sample_stream.one, 1, 0, 0, false, 0};
    sample_open = true;
    return &sample_stream;
}

int fclose(FILE* file)
{
    if (file == &sample_stream && sample_open) {
        dos_close(file->handle);
        sample_open = false;
    }
    return 0;
}

int setvbuf(FILE* file, char* buffer, int, size_t size)
{
    if (buffer == nullptr || size == 0 || size > 0xfe00) {
        return -1;
    }
    file->buffer = buffer;
    file->size = size;
    file->next = file->end = 0;
    return 0;
}

int getc(FILE* file)
{
    if (file->next == file->end) {
        if (file->done) {
            return EOF;
        }
        const int got = dos_read(file->handle, file->buffer, static_cast<uint16_t>(file->size));
        if (got <= 0) {
            file->done = true;
            return EOF;
        }
        file->next = 0;
        file->end = static_cast<size_t>(got);
    }
    return static_cast<unsigned char>(file->buffer[file->next++]);
}

int fileno(FILE* file)
{
    return file->handle;
}

int fstat(int handle, struct stat* info)
{
    info->st_mode = dos_is_device(handle) ? S_IFCHR : S_IFREG;
    return 0;
}

int fputs(const char* text, FILE* file)
{
    if (file != stdout) {
        return EOF;
    }
    dos_text_out(text);
    return 0;
}

int fflush(FILE*)
{
    return 0;  // standard output is written at once
}

void exit(int status)
{
    dos_exit(static_cast<uint8_t>(status));
}

size_t strlen(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

void* memcpy(void* to, const void* from, size_t n)
{
    auto* t = static_cast<char*>(to);
    const auto* f = static_cast<const char*>(from);
    for (size_t i = 0; i < n; ++i) {
        t[i] = f[i];
    }
    return to;
}

void* memset(void* to, int c, size_t n)
{
    auto* t = static_cast<char*>(to);
    for (size_t i = 0; i < n; ++i) {
        t[i] = static_cast<char>(c);
    }
    return to;
}

}  // extern "C"
