// The viewer run end to end against the test display: each run is a child
// process, so that the exit path really ends a process, and its trace gives
// the exact standard output, the exit status and the screen at every key wait.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/screen/screen.h"
#include "tests/fake_display.h"
#include "tests/page_geometry.h"
#include "viewer/viewer.h"

namespace {

using pixels = std::vector<uint8_t>;
// One byte per pixel. Each screen in the trace takes exactly this many raw bytes, so run() relies
// on it to find the next line.
constexpr size_t screen_bytes = screen_width * screen_height;

struct run_result {
    // The exit status of the child, or 1000 plus the raw wait status when it did not exit
    // normally. The two cannot be confused, as exit statuses end at 255.
    int status = -1;
    std::string out;
    std::vector<std::string> events;  // "mode 16", "wait", "key 27", "text ...", ...
    // In the order of the "wait" entries in events: waits[n] is the screen at the one numbered n,
    // from 0.
    std::vector<pixels> waits;        // the screen at each key wait
};

// Empty until temp_dir() is first called, and then shared by the tests of this process.
std::string test_dir;
pid_t test_dir_owner;

// The folder goes when the test process ends; the viewer's child processes,
// which exit too, leave it alone.
void remove_temp_dir()
{
    // A forked child inherits the exit handler along with the memory. Without this test the first
    // viewer to exit would delete the files the parent still needs.
    if (getpid() == test_dir_owner) {
        // Takes the overload that reports errors instead of throwing, as an exception leaving an
        // exit handler would terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(test_dir, ignored);
    }
}

std::string temp_dir()
{
    // Made on first use, so the exit handler is registered once and a run that needs no files
    // leaves no folder.
    if (test_dir.empty()) {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name into
        // it.
        char pattern[] = "/tmp/tirvel-test-XXXXXX";
        test_dir = mkdtemp(pattern);
        test_dir_owner = getpid();
        std::atexit(remove_temp_dir);
    }
    return test_dir;
}

// A name used again replaces the earlier file, so a test may write "run.raw" anew for each row of
// its table.
std::string make_file(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = temp_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // An empty vector may have a null data pointer; the file is then created with no bytes.
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    std::fclose(f);
    return path;
}

std::string read_all(int fd)
{
    std::string data;
    // The child's descriptors share their file offset with the parent's, so after the child has
    // written, the offset stands at the end of the data.
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// A file instead of a pipe: the parent reads only after the child has ended, and a pipe would fill
// up with the first screens and block both. The name is removed at once, yet the data lives while
// a descriptor is open, so nothing is left behind however the child ends.
int temp_fd()
{
    char pattern[] = "/tmp/tirvel-trace-XXXXXX";
    const int fd = mkstemp(pattern);
    unlink(pattern);
    return fd;
}

// Runs the viewer in a forked child with the given arguments and key codes, waits for it to end,
// then splits its trace into events and screens. The fake display's settings are changed only in
// the child, so one run cannot affect the next.
run_result run(std::vector<std::string> args, const std::vector<uint8_t>& keys)
{
    args.insert(args.begin(), "tirvel");
    const int out_fd = temp_fd();
    const int trace_fd = temp_fd();
    // Text still buffered here would be copied into the child by the fork and written to its
    // captured output when it exits.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out_fd, STDOUT_FILENO);
        // Built like the arguments of main: writable strings, with a null pointer after the last.
        // They point into args, which must not change from here on.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        fake_keys = keys.data();
        fake_key_count = keys.size();
        fake_trace_fd = trace_fd;
        // Has to end the process, because what follows this block is the parent's work.
        run_viewer(static_cast<int>(args.size()), argv.data());
    }
    run_result result;
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
    result.out = read_all(out_fd);
    const std::string trace = read_all(trace_fd);
    close(out_fd);
    close(trace_fd);
    size_t pos = 0;
    // A trace line ends with a newline, and two kinds carry raw data behind it: "wait" a whole
    // screen, "text N" exactly N bytes. Raw data may contain newlines, so it is stepped over by
    // length and never searched.
    while (pos < trace.size()) {
        const size_t end = trace.find('\n', pos);
        std::string line = trace.substr(pos, end - pos);
        pos = end + 1;
        if (line == "wait") {
            result.waits.emplace_back(trace.begin() + static_cast<long>(pos),
                                      trace.begin() + static_cast<long>(pos + screen_bytes));
            pos += screen_bytes;
        } else if (line.rfind("text ", 0) == 0) {
            const size_t length = std::stoul(line.substr(5));
            // The count is replaced by the text itself, so that tests can compare events with what
            // was shown.
            line = "text " + trace.substr(pos, length);
            pos += length;
        }
        result.events.push_back(line);
    }
    return result;
}

// The page as the layout describes it, drawn on the emulated screen of this
// process: the strips' lines, then the green wave from the centre through one
// point per sample. `available` is how many samples the file still had for
// this page.
pixels reference_page(const std::vector<uint8_t>& values, size_t available)
{
    // This is the parent's screen; the viewer drew on its own copy in the child, so the two pages
    // come about separately.
    screen_reset();
    for (int strip = 0; strip < 3; ++strip) {
        // Greater, not greater or equal: a strip's lines appear even when the data ends just where
        // the strip begins. With 0 samples the first strip still gets its lines; with 700 the
        // second does (640 is not above 700) and the third does not (1280 is).
        if (static_cast<size_t>(strip) * samples_per_strip > available) {
            break;
        }
        const auto c = static_cast<int16_t>(strip_centres[strip]);
        const int16_t rows[3] = {c, static_cast<int16_t>(c - guide_distance), static_cast<int16_t>(c + guide_distance)};
        const int16_t colours[3] = {centre_colour, guide_colour, guide_colour};
        // The three straight lines come first, so that the wave covers them where they meet.
        for (int i = 0; i < 3; ++i) {
            move_to(0, rows[i]);
            set_colour(colours[i]);
            line_to(640, rows[i]);
        }
        // The pen starts on the centre line, so the first sample, also at x = 0, draws a vertical
        // stroke in column 0.
        move_to(0, c);
        set_colour(wave_colour);
        for (int x = 0; x < samples_per_strip; ++x) {
            const size_t i = static_cast<size_t>(strip) * samples_per_strip + static_cast<size_t>(x);
            if (i >= available) {
                break;
            }
            line_to(static_cast<int16_t>(x), static_cast<int16_t>(c + expected_offset(values[i])));
        }
    }
    // A copy, since the next call clears the screen it was drawn on.
    return pixels(&screen_pixels[0][0], &screen_pixels[0][0] + screen_bytes);
}

uint8_t at(const pixels& p, int x, int y)
{
    return p[static_cast<size_t>(y) * screen_width + static_cast<size_t>(x)];
}

// Reports the first differing pixel rather than 224,000 bytes.
::testing::AssertionResult same_screen(const pixels& actual, const pixels& expected)
{
    // Both screens must hold screen_bytes bytes; the sizes are not compared. An index turns into
    // column and row by width: 57,700 is pixel (100, 90).
    for (size_t i = 0; i < screen_bytes; ++i) {
        if (actual[i] != expected[i]) {
            return ::testing::AssertionFailure()
                   << "pixel (" << i % screen_width << ", " << i / screen_width << ") is "
                   << int(actual[i]) << ", expected " << int(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> repeat(uint8_t byte, size_t count)
{
    return std::vector<uint8_t>(count, byte);
}

// The same seed gives the same bytes in every run, so a failure can be repeated. The unsigned
// arithmetic wraps by definition, and the byte comes from bits 16 to 23 because the low bits of
// such a generator repeat after short periods.
std::vector<uint8_t> noise(size_t count, unsigned seed)
{
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

const char usage[] =
    "syntax... TIRVEL {sample filename}\n"
    "View .VOC .WAV and raw audio sample files.\n"
    "NOTE: requires EGA or VGA\n"
    "Press any key to exit.\n";

TEST(PlotValues, OffsetTable)
{
    // The rows agree with (value - 128) * 45 / 128 rounded toward zero: 131 gives 1.05 and so 1,
    // 130 gives 0.70 and so 0. Rounding toward zero is why 126 to 130 all lie on the centre, and
    // why 255 gives 44 while 0 gives -45.
    const struct {
        int value;
        int offset;
    } table[] = {{0, -45}, {1, -44}, {64, -22}, {125, -1}, {126, 0}, {127, 0}, {128, 0},
                 {129, 0}, {130, 0}, {131, 1},  {192, 22}, {254, 44}, {255, 44}};
    for (const auto& row : table) {
        EXPECT_EQ(plot_offset(static_cast<uint8_t>(row.value)), row.offset) << "value " << row.value;
    }
}

TEST(NameTest, LastThreeCharactersInAnyCase)
{
    // No dot is needed, so "LOOPSAM" and "SAM" count, and names under three characters must be
    // refused without reading before their start. The bytes 0xc1 and 0xcd are 'A' and 'M' with the
    // top bit set, which a careless folding of case would accept.
    const struct {
        const char* name;
        bool sam;
    } table[] = {
        {"X.SAM", true},     {"x.sam", true},        {"LOOPSAM", true},  {"tone.sam", true},
        {"dir/Bell.SaM", true}, {"SAM", true},       {"X.SAMP", false},  {"X.SA", false},
        {"tone.smp", false}, {"TONE.SAM.BAK", false}, {"", false},        {"m", false},
        {"am", false},       {"sam.raw", false},     {"x.s\xc1m", false}, {"x.SA\xcd", false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(is_sam_name(row.name), row.sam) << '"' << row.name << '"';
    }
}

TEST(StartUp, NoFileNameGivesUsageAndWaitsForAKey)
{
    const run_result r = run({}, {'x'});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
    // No "mode 16" comes before the wait: the usage appears without entering graphics. Key 120 is
    // the 'x' passed in.
    const std::vector<std::string> expected = {"text " + std::string(usage), "wait", "key 120", "mode -1"};
    EXPECT_EQ(r.events, expected);
}

TEST(StartUp, FileThatCannotBeOpenedWaitsSilentlyWithoutGraphics)
{
    // A folder can be opened for reading on Linux even though its bytes cannot be read, so it
    // needs a case of its own beside the missing file and the empty name.
    const std::string dir = temp_dir() + "/a-directory.sam";
    mkdir(dir.c_str(), 0700);
    for (const std::string& name : {temp_dir() + "/missing.raw", dir, std::string()}) {
        const run_result r = run({name}, {'x'});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, "") << name;
        const std::vector<std::string> expected = {"wait", "key 120", "mode -1"};
        EXPECT_EQ(r.events, expected) << name;
    }
}

TEST(Pages, ConstantRunsLieOnTheirRows)
{
    // 0 on the upper guide, 128 on the centre, 255 one row above the lower guide.
    const struct {
        uint8_t value;
        int offset;
    } table[] = {{0, -45}, {128, 0}, {255, 44}};
    for (const auto& row : table) {
        // Two pages of data, so the first wait comes with more still to show. With no keys to
        // give, the run ends at that wait and yields one screen.
        const std::string path = make_file("run.raw", repeat(row.value, 1920 * 2));
        const run_result r = run({path}, {});
        ASSERT_EQ(r.waits.size(), 1u);
        const pixels& screen = r.waits[0];
        EXPECT_TRUE(same_screen(screen, reference_page(repeat(row.value, 1920), 1920))) << int(row.value);
        for (const int c : strip_centres) {
            for (int x = 0; x < 640; ++x) {
                ASSERT_EQ(at(screen, x, c + row.offset), 2) << "value " << int(row.value) << " x " << x;
            }
            // The first segment runs straight from the centre line at x = 0.
            const int lo = row.offset < 0 ? c + row.offset : c;
            const int hi = row.offset < 0 ? c : c + row.offset;
            for (int y = lo; y <= hi; ++y) {
                EXPECT_EQ(at(screen, 0, y), 2) << "value " << int(row.value) << " y " << y;
            }
            // Beside column 0 the wave has left the centre, so the centre line shows again, up to
            // the last column.
            if (row.offset != 0) {
                EXPECT_EQ(at(screen, 1, c), 4);
                EXPECT_EQ(at(screen, 639, c), 4);
            }
            // At offset -45 the wave covers the upper guide. The lower guide is never covered, as
            // the greatest offset is 44.
            if (row.offset != -45) {
                EXPECT_EQ(at(screen, 320, c - 45), 7);
            }
            EXPECT_EQ(at(screen, 320, c + 45), 7);
        }
    }
}

TEST(Pages, StripRowsAndColoursOfAFullPage)
{
    const std::vector<uint8_t> bytes = noise(1920 * 3, 7);
    const run_result r = run({make_file("noise.raw", bytes)}, {});
    ASSERT_EQ(r.waits.size(), 1u);
    EXPECT_TRUE(same_screen(r.waits[0], reference_page(bytes, 1920)));
    // Only the three line colours, and black, appear; nothing below row 314.
    for (size_t i = 0; i < screen_bytes; ++i) {
        const uint8_t c = r.waits[0][i];
        ASSERT_TRUE(c == 0 || c == 2 || c == 4 || c == 7) << i;
        // The third strip is centred on row 269, and its lower guide, 45 rows further down, is the
        // last row drawn.
        if (i / screen_width > 314) {
            ASSERT_EQ(c, 0) << i;
        }
    }
}

TEST(Pages, JoinedLineFromPointToPoint)
{
    // 0 then 255: x = 0 runs from the centre up to the guide, then one segment
    // joins (0, 0) to (1, 89) with no gap.
    std::vector<uint8_t> bytes = repeat(128, 1920);
    // With the first strip centred on row 45, sample 0 lands on row 45 - 45 = 0 and sample 255 on
    // row 45 + 44 = 89.
    bytes[0] = 0;
    bytes[1] = 255;
    const run_result r = run({make_file("joined.raw", bytes)}, {});
    ASSERT_EQ(r.waits.size(), 1u);
    const pixels& s = r.waits[0];
    for (int y = 0; y <= 45; ++y) {
        EXPECT_EQ(at(s, 0, y), 2) << y;
    }
    for (int y = 0; y <= 89; ++y) {
        // The segment changes from column 0 to column 1 on its way down, so either column may hold
        // the green pixel of a row.
        EXPECT_TRUE(at(s, 0, y) == 2 || at(s, 1, y) == 2) << "gap at row " << y;
    }
    EXPECT_EQ(at(s, 1, 89), 2);
    EXPECT_EQ(at(s, 1, 0), 7);  // the segment starts in column 0
}

TEST(Samples, SignedNamesShiftEveryByte)
{
    // A signed name flips the top bit before plotting: 0x80 becomes 0 and goes to -45, 0x7f
    // becomes 0xff and goes to 44. "tone.smp" and "TONE.SAM.BAK" do not end in the three letters
    // and stay unsigned.
    const struct {
        const char* name;
        uint8_t byte;
        int offset;
    } table[] = {
        {"t.raw", 0x00, -45}, {"t.raw", 0x7f, 0},  {"t.raw", 0x80, 0},   {"t.raw", 0xff, 44},
        {"t.sam", 0x00, 0},   {"t.sam", 0x7f, 44}, {"t.sam", 0x80, -45}, {"t.sam", 0xff, 0},
        {"LOOPSAM", 0x80, -45}, {"tone.smp", 0x80, 0}, {"TONE.SAM.BAK", 0x00, -45},
    };
    for (const auto& row : table) {
        // The filler plots away from the centre in either reading, at -15 as it stands and at 29
        // when shifted, so a sample on the centre row must bring the wave there itself.
        std::vector<uint8_t> bytes = repeat(0x55, 1920);
        bytes[100] = row.byte;
        const run_result r = run({make_file(row.name, bytes)}, {});
        ASSERT_EQ(r.waits.size(), 1u) << row.name;
        // Column 100 of the first strip reaches the sample's row.
        EXPECT_EQ(at(r.waits[0], 100, 45 + row.offset), 2) << row.name << " byte " << int(row.byte);
        if (row.offset != 0) {
            EXPECT_NE(at(r.waits[0], 100, 45), 2) << row.name;
        }
    }
}

TEST(Pages, SignedFilePagedExactly)
{
    std::vector<uint8_t> bytes = noise(1920 * 2 + 10, 99);
    std::vector<uint8_t> plotted(bytes);
    for (auto& b : plotted) {
        // Flipping the top bit is the same as adding 128 modulo 256, which turns signed samples
        // into the unsigned ones reference_page expects.
        b = static_cast<uint8_t>(b ^ 0x80);
    }
    const run_result r = run({make_file("noise.SAM", bytes)}, {'a', 'b', 'c'});
    ASSERT_EQ(r.waits.size(), 3u);
    EXPECT_TRUE(same_screen(r.waits[0], reference_page(plotted, 1920)));
    // Runs on beyond its page, but reference_page reads only the first 1920 values.
    const std::vector<uint8_t> second(plotted.begin() + 1920, plotted.end());
    EXPECT_TRUE(same_screen(r.waits[1], reference_page(second, 1920)));
    const std::vector<uint8_t> third(plotted.begin() + 3840, plotted.end());
    // Two full pages leave 10 samples, so the wave of the last page stops after column 9 of the
    // first strip.
    EXPECT_TRUE(same_screen(r.waits[2], reference_page(third, 10)));
    EXPECT_EQ(r.events.back(), "mode -1");
    EXPECT_EQ(r.status, 0);
}

TEST(EndOfFile, PartialPageStaysForTheLastKey)
{
    const std::vector<uint8_t> bytes = noise(700, 3);
    const run_result r = run({make_file("short.raw", bytes)}, {'z'});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The title is set before the switch to graphics, and the key that answers the partial page
    // ends the run without another page.
    const std::vector<std::string> expected = {"title " + temp_dir() + "/short.raw", "mode 16", "wait", "key 122",
                                               "mode -1"};
    EXPECT_EQ(r.events, expected);
    ASSERT_EQ(r.waits.size(), 1u);
    EXPECT_TRUE(same_screen(r.waits[0], reference_page(bytes, 700)));
    EXPECT_EQ(at(r.waits[0], 0, 157 - 45), 7);   // the second strip began
    // Row 224 is the upper guide of the third strip, 269 - 45.
    EXPECT_EQ(at(r.waits[0], 320, 224), 0);      // the third did not
}

TEST(EndOfFile, EmptyFileShowsTheFirstStripsLines)
{
    const run_result r = run({make_file("empty.sam", {})}, {'z'});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.waits.size(), 1u);
    // Written out by hand instead of taken from reference_page, so the case without samples is
    // also checked apart from that function's loop.
    pixels expected(screen_bytes, 0);
    for (int x = 0; x < 640; ++x) {
        expected[45 * 640 + static_cast<size_t>(x)] = 4;
        expected[static_cast<size_t>(x)] = 7;
        expected[90 * 640 + static_cast<size_t>(x)] = 7;
    }
    EXPECT_TRUE(same_screen(r.waits[0], expected));
}

TEST(EndOfFile, ExactlyOnePageThenAKey)
{
    const std::vector<uint8_t> bytes = noise(1920, 11);
    const run_result r = run({make_file("page.raw", bytes)}, {'a', 'b', 'c'});
    EXPECT_EQ(r.status, 0);
    // A page filled to the last sample does not yet show that the data has ended. The first key
    // leads to a page with no samples, which has only the first strip's lines and waits for one
    // more key; 'c' is never asked for.
    ASSERT_EQ(r.waits.size(), 2u);
    EXPECT_TRUE(same_screen(r.waits[0], reference_page(bytes, 1920)));
    EXPECT_TRUE(same_screen(r.waits[1], reference_page({}, 0)));
    const std::vector<std::string> tail = {"key 97", "wait", "key 98", "mode -1"};
    EXPECT_EQ(std::vector<std::string>(r.events.end() - 4, r.events.end()), tail);
}

TEST(Keys, TwoCodeKeySkipsAPage)
{
    const std::vector<uint8_t> bytes = noise(1920 * 4, 5);
    // A cursor key (0, 72) and then Escape: page 2 is drawn and cleared at once.
    const run_result r = run({make_file("pages.raw", bytes)}, {0, 72, 27, 'q'});
    // Each code answers one wait: 0 ends page 1, 72 ends page 2, 27 is pressed on page 3 and 'q'
    // answers the message.
    ASSERT_EQ(r.waits.size(), 4u);
    const std::vector<uint8_t> third(bytes.begin() + 3840, bytes.end());
    EXPECT_TRUE(same_screen(r.waits[2], reference_page(third, 1920)));
    EXPECT_EQ(r.out, "Press any key to exit.");
}

TEST(Keys, EscapeWritesTheMessageAndNeedsOneMoreKey)
{
    const std::vector<uint8_t> bytes = noise(1920 * 3, 21);
    const run_result r = run({make_file("esc.raw", bytes)}, {'n', 27, 'q', 'x'});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Press any key to exit.");
    const std::vector<std::string> tail = {"key 27", "text Press any key to exit.", "wait", "key 113", "mode -1"};
    // Must stop the test when it fails, as the next line steps back five entries from the end.
    ASSERT_GE(r.events.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(r.events.end() - 5, r.events.end()), tail);
    ASSERT_EQ(r.waits.size(), 3u);
    // The message stands at the top left, grey on black cells, over page 2.
    const std::vector<uint8_t> second(bytes.begin() + 1920, bytes.end());
    pixels expected = reference_page(second, 1920);
    const char message[] = "Press any key to exit.";
    for (size_t i = 0; message[i] != 0; ++i) {
        // Characters fill cells 8 pixels wide and 14 high, and the top bit of a glyph row is its
        // leftmost pixel. Clear bits are written as black too, so the wave and guide beneath the
        // text vanish.
        const uint8_t* glyph = glyph_rows(static_cast<unsigned char>(message[i]));
        for (size_t y = 0; y < 14; ++y) {
            for (size_t b = 0; b < 8; ++b) {
                expected[y * 640 + i * 8 + b] = (glyph[y] & (0x80 >> b)) ? 7 : 0;
            }
        }
    }
    EXPECT_TRUE(same_screen(r.waits[2], expected));
    // The 22 characters end at column 176, so column 200 still belongs to the page.
    EXPECT_EQ(at(r.waits[2], 200, 0), 7);  // the guide line beyond the text is untouched
}

TEST(StartUp, ArgumentsAfterTheFirstHaveNoEffect)
{
    const std::string path = make_file("args.raw", noise(2000, 8));
    const run_result one = run({path}, {'a', 'b'});
    // "other.sam" would turn the samples signed if its name were looked at, and the screens would
    // then differ.
    const run_result more = run({path, "other.sam", "-x"}, {'a', 'b'});
    EXPECT_EQ(more.status, 0);
    EXPECT_EQ(more.out, one.out);
    EXPECT_EQ(more.events, one.events);
    ASSERT_EQ(more.waits.size(), one.waits.size());
    for (size_t i = 0; i < one.waits.size(); ++i) {
        EXPECT_TRUE(same_screen(more.waits[i], one.waits[i]));
    }
}

TEST(EndOfFile, ReadErrorEndsTheDataLikeTheEnd)
{
    // /proc/self/mem opens but every read from offset 0 fails.
    const run_result r = run({"/proc/self/mem"}, {'a', 'b'});
    EXPECT_EQ(r.status, 0);
    // Unlike a file that cannot be opened, this one gets a page: the failed read counts as no
    // samples, so the first strip's lines appear and a single key ends the run.
    ASSERT_EQ(r.waits.size(), 1u);
    EXPECT_TRUE(same_screen(r.waits[0], reference_page({}, 0)));
    EXPECT_EQ(r.events.back(), "mode -1");
}

}  // namespace
