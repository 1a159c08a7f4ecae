// The thumbnailer's platform, its only back end: the viewer runs as it always does, and at its
// first key wait (after the first page, or where a short file ends) the
// screen, reduced into the 4:3 box the size asks for so that no line is
// lost, goes to a PNG; then no key can ever come, so the run ends through
// the viewer's own way out. No display is opened, no key read, nothing
// waited for. Nobody ever sees part of a PNG: it is made in memory, then
// written beside OUTPUT and renamed onto it, or into the empty OUTPUT that
// a thumbnail service made for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/platform.h"
#include "display/posix/standard_streams.h"
#include "display/screen/png.h"
#include "display/screen/scale.h"
#include "display/screen/screen.h"
#include "display/thumbnail/args.h"
#include "display/thumbnail/thumbnailer.h"
#include "display/thumbnail/wav.h"

namespace {

[[maybe_unused]] const bool standard_streams_open = open_standard_streams();

const char program[] = "tirvel-thumbnailer";
const char usage[] = "usage: tirvel-thumbnailer -s SIZE INPUT OUTPUT";

int box_width;
int box_height;
std::string input_path;
std::string output_path;
int input_fd = -1;
bool screen_open;
bool written;

[[noreturn]] void fail(int status, const std::string& what, const char* why)
{
    std::fprintf(stderr, "%s: %s: %s\n", program, what.c_str(), why);
    std::exit(status);
}

bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A thumbnail service makes OUTPUT itself, empty, and reads the PNG back
// through the descriptor it holds (tumbler does): a file renamed onto that
// name would never be seen. So an empty regular OUTPUT is filled in place,
// and emptied again if the write fails; any other is replaced whole.
bool fill_in_place(const std::string& png)
{
    const int fd = open(output_path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
        close(fd);
        return false;
    }
    const bool done = write_all(fd, png);
    const int error = errno;
    if (!done) {
        if (ftruncate(fd, 0) != 0) {
            // Nothing more can be done for it; the status says it failed.
        }
    }
    if (close(fd) != 0 && done) {
        fail(1, output_path, std::strerror(errno));
    }
    if (!done) {
        fail(1, output_path, std::strerror(error));
    }
    return true;
}

void replace_whole(const std::string& png)
{
    // Beside OUTPUT, so that the rename stays in one file system, with a
    // short name of its own, so that any name OUTPUT may have works.
    const size_t slash = output_path.rfind('/');
    std::string temporary =
        (slash == std::string::npos ? std::string() : output_path.substr(0, slash + 1)) + ".tirvel-XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        fail(1, output_path, std::strerror(errno));
    }
    // mkstemp makes the file private; the PNG gets what any new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    const bool done = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, png);
    const int error = errno;
    if (close(fd) != 0 || !done || rename(temporary.c_str(), output_path.c_str()) != 0) {
        const int failed = done ? errno : error;
        unlink(temporary.c_str());
        fail(1, output_path, std::strerror(failed));
    }
}

// The input is opened once, without waiting (a FIFO would wait for a
// writer), and what was opened is checked and then read: a FIFO or device
// put in its place after any check by name can never be read instead.
void open_input()
{
    const int fd = open(input_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail(1, input_path, std::strerror(errno));
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        fail(1, input_path, std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        fail(1, input_path, S_ISDIR(info.st_mode) ? "a directory, not a sample file" : "not a regular file");
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail(1, input_path, std::strerror(errno));
    }
    // A WAV file's chunks are walked by seeking: a format chunk after a
    // long LIST chunk is found without reading what lies between.
    wav_step step = wav_start();
    while (!step.done) {
        unsigned char bytes[wav_longest_read];
        ssize_t got;
        do {
            got = pread(fd, bytes, step.length, static_cast<off_t>(step.offset));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            fail(1, input_path, std::strerror(errno));
        }
        step = wav_next(step, bytes, static_cast<size_t>(got), static_cast<uint64_t>(info.st_size));
    }
    if (!step.draw) {
        fail(1, input_path, "a WAV file that is not 8-bit PCM");
    }
    input_fd = fd;
}

// OUTPUT is a new file or a regular one: a link, device or FIFO of that name
// is never written through nor replaced.
void check_output()
{
    struct stat info;
    if (lstat(output_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        fail(1, output_path, S_ISDIR(info.st_mode) ? "a directory, not a file for the PNG" : "not a regular file");
    }
}

void write_thumbnail()
{
    std::vector<uint8_t> reduced(static_cast<size_t>(box_width) * static_cast<size_t>(box_height));
    scale_screen(&screen_pixels[0][0], box_width, box_height, reduced.data());
    std::string png;
    if (!encode_png(reduced.data(), box_width, box_height, &png)) {
        fail(1, output_path, "the PNG could not be made");
    }
    if (!fill_in_place(png)) {
        replace_whole(png);
    }
}

}  // namespace

const char* thumbnail_prepare(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[1], "-s") != 0) {
        std::fprintf(stderr, "%s\n", usage);
        std::exit(2);
    }
    int size = 0;
    if (!parse_thumbnail_size(argv[2], &size)) {
        std::fprintf(stderr, "%s: bad size '%s': a whole number from %d to %d\n", program, argv[2],
                     thumbnail_min_size, thumbnail_max_size);
        std::exit(2);
    }
    thumbnail_box(size, &box_width, &box_height);
    if (!thumbnail_input_path(argv[3], &input_path)) {
        fail(1, argv[3], "not a local file");
    }
    output_path = argv[4];
    if (output_path.empty()) {
        std::fprintf(stderr, "%s\n", usage);
        std::exit(2);
    }
    check_output();
    open_input();
    // Past the file size limit a write fails (and the PNG is taken back)
    // instead of the signal ending the process with part of it written.
    std::signal(SIGXFSZ, SIG_IGN);
    return input_path.c_str();
}

// The viewer's open of its file: the descriptor opened and checked above.
FILE* thumbnail_fopen(const char* name, const char* mode)
{
    if (input_fd < 0 || input_path != name) {
        errno = ENOENT;
        return nullptr;
    }
    FILE* file = fdopen(input_fd, mode);
    input_fd = -1;
    return file;
}

// Nothing of a console is changed: there is no key to read, no text shown.
void console_startup() {}
void console_restore() {}
void console_key_mode() {}
void console_text_written(const char*) {}

bool back_end_open(const char*)
{
    screen_open = true;
    return true;
}

void back_end_present() {}

// A wait before the graphics mode means the file could not be opened after
// all, which is said; the first wait after it writes the thumbnail.
bool back_end_wait_key(key_codes*)
{
    if (!screen_open) {
        // The viewer could not open the file that was checked a moment ago.
        fail(1, input_path, "could not be opened");
    }
    if (!written) {
        write_thumbnail();
        written = true;
    }
    return false;
}

void back_end_place_text() {}

void back_end_close() {}
