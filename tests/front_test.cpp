// The front (display/front.cpp) on its own, against the fake platform: each
// case runs in a child process, so that the end of a run really ends a
// process, and the platform calls it made come back as a trace, in order.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/screen/screen.h"
#include "tests/fake_platform.h"

namespace {

// A case that returns instead of ending the run exits with this status.
constexpr int returned_status = 3;

// What the parent learns of one child. The status is the exit code, or 1000 and more when a signal
// ended the child.
struct front_run {
    int status = -1;
    std::string out;
    std::vector<std::string> calls;  // the trace without console_startup's lines
    bool started_first = false;      // the console was noted before anything else
};

int temp_fd()
{
    char pattern[] = "/tmp/tirvel-front-XXXXXX";
    const int fd = mkstemp(pattern);
    // The name goes at once and the open descriptor keeps the file alive, so nothing is left
    // behind however the child ends.
    unlink(pattern);
    return fd;
}

std::string read_all(int fd)
{
    std::string data;
    // The child writes through descriptors that share their offset with the parent's, which leaves
    // it at the end of the file. Without going back to the start, the read would find nothing.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// Runs the steps in a forked child and reads back its output and trace. A gtest expectation that
// failed inside the steps would be lost with the child, so steps only note what they see and the
// parent judges it.
front_run run(const std::vector<key_codes>& keys, bool can_show, const std::function<void()>& steps)
{
    const int out_fd = temp_fd();
    const int trace_fd = temp_fd();
    // Text still buffered here would be copied by the fork and come out a second time, in the
    // child's output file.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // Standard output becomes a regular file, so that the byte counts in the trace mean
        // something.
        dup2(out_fd, STDOUT_FILENO);
        fake_platform_keys = keys.data();
        fake_platform_key_count = keys.size();
        fake_back_end_can_show = can_show;
        fake_platform_trace_fd = trace_fd;
        steps();
        // _exit does not flush stdio, so it is done by hand; _exit in turn keeps the child from
        // running the exit handlers it inherited from the test program.
        std::fflush(stdout);
        _exit(returned_status);
    }
    front_run result;
    int status = 0;
    waitpid(child, &status, 0);
    // An exit code is at most 255, so adding 1000 keeps a death by signal apart from it: an abort,
    // signal 6, gives 1006, or 1134 with a core dump.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
    result.out = read_all(out_fd);
    const std::string trace = read_all(trace_fd);
    close(out_fd);
    close(trace_fd);
    result.started_first = trace.rfind("startup\n", 0) == 0;
    size_t pos = 0;
    while (pos < trace.size()) {
        // Relies on each line ending in a newline, as fake_platform_note writes them: a search
        // that found none would send pos back to 0.
        const size_t end = trace.find('\n', pos);
        const std::string line = trace.substr(pos, end - pos);
        if (line != "startup") {
            result.calls.push_back(line);
        }
        pos = end + 1;
    }
    return result;
}

// The steps' own lines go into the same trace as the platform's calls, which puts what a step saw
// in order with what was called before and after it.
void note(const std::string& line)
{
    fake_platform_note(line.c_str());
}

using calls = std::vector<std::string>;

key_codes one(uint8_t code)
{
    return key_codes{1, {code, 0}};
}

// A key that gives 0 first and its scan code second, as F1 gives 0 and then 59.
key_codes two(uint8_t scan)
{
    return key_codes{2, {0, scan}};
}

TEST(Front, AKeyOfTwoCodesComesAsTwoReadsFromOneWait)
{
    const front_run r = run({two(scan_f1), one('a'), two(scan_up)}, true, [] {
        for (int i = 0; i < 5; ++i) {
            note("got " + std::to_string(read_key()));
        }
        // The sixth read finds the list empty and does not return: the run ends inside it, hence
        // status 0 and not returned_status.
        read_key();
    });
    EXPECT_TRUE(r.started_first);
    EXPECT_EQ(r.calls, (calls{"wait", "got 0", "got 59", "wait", "got 97", "wait", "got 0", "got 72", "wait",
                              "no key", "restore"}));
    EXPECT_EQ(r.status, 0);
}

TEST(Front, TheSecondCodeOfAKeyIsDroppedWhenTheModeChanges)
{
    const front_run r = run({two(scan_f1), one('a')}, true, [] {
        note("got " + std::to_string(read_key()));
        // F1's second code, 59, is still pending here. The next read must wait for a new key and
        // give 97, the code of 'a', instead of handing out the leftover.
        set_video_mode(-1);
        note("got " + std::to_string(read_key()));
    });
    EXPECT_EQ(r.calls, (calls{"wait", "got 0", "restore", "wait", "got 97"}));
    EXPECT_EQ(r.status, returned_status);
}

TEST(Front, TheGraphicsModeBlanksTheScreenAndPutsThePenAtTheTopLeft)
{
    const front_run r = run({}, true, [] {
        set_title("a.sam");
        set_video_mode(16);
        note("lit " + std::to_string(fake_platform_lit_pixels()));
        set_colour(2);
        move_to(100, 100);
        // Both ends are drawn: columns 100 to 200 make 101 pixels.
        line_to(200, 100);
        note("lit " + std::to_string(fake_platform_lit_pixels()));
        // Setting the mode again while in it blanks the screen and notes "key mode", but opens no
        // second window.
        set_video_mode(16);
        note("lit " + std::to_string(fake_platform_lit_pixels()));
        set_colour(2);
        // No move_to comes first, so the line shows where the mode left the pen: from 0,0 to 9,0
        // is 10 pixels, the first of them in colour 2.
        line_to(9, 0);
        note("lit " + std::to_string(fake_platform_lit_pixels()) + " from " + std::to_string(screen_pixels[0][0]));
        set_video_mode(-1);
        // Leaving twice closes the back end once, but restores the console both times.
        set_video_mode(-1);
    });
    // Stops the test here if the count is off, since the lines below index into the calls.
    ASSERT_EQ(r.calls.size(), 10u);
    EXPECT_EQ(r.calls[0], "key mode");
    EXPECT_EQ(r.calls[1].rfind("open ", 0), 0u);
    EXPECT_NE(r.calls[1].find("a.sam"), std::string::npos) << "the window's title names the file";
    EXPECT_EQ(calls(r.calls.begin() + 2, r.calls.end()),
              (calls{"lit 0", "lit 101", "key mode", "lit 0", "lit 10 from 2", "close", "restore", "restore"}));
    EXPECT_EQ(r.status, returned_status);
}

TEST(Front, TextInTheGraphicsModeGoesBelowThePictureAndOntoTheScreen)
{
    const front_run r = run({}, true, [] {
        set_video_mode(16);
        write_text("Hi\n");
        set_video_mode(-1);
        const uint32_t version = screen_version();
        // Back in text mode the words go to standard output alone: the count rises from 3 to 6 and
        // the screen's version stays the same.
        write_text("Bye");
        note(screen_version() == version ? "screen kept" : "screen drawn");
    });
    ASSERT_EQ(r.calls.size(), 9u);
    // The place for the text is made before any of it is out; the screen
    // is shown once the text is drawn on it.
    EXPECT_EQ(calls(r.calls.begin(), r.calls.begin() + 4), (calls{"key mode", "open tirvel", "place 0", "written 3"}));
    unsigned long out = 0;
    long lit = 0;
    // How many pixels "Hi" lights depends on the font, so the line is taken apart and only its
    // byte count is held to an exact value.
    ASSERT_EQ(std::sscanf(r.calls[4].c_str(), "present %lu %ld", &out, &lit), 2) << r.calls[4];
    EXPECT_EQ(out, 3u);
    EXPECT_GT(lit, 0);
    EXPECT_EQ(calls(r.calls.begin() + 5, r.calls.end()), (calls{"close", "restore", "written 6", "screen kept"}));
    EXPECT_EQ(r.out, "Hi\nBye");
}

TEST(Front, TextInTheGraphicsModeIsDrawnEvenWhereNothingShowsTheScreen)
{
    const front_run r = run({}, false, [] {
        set_video_mode(16);
        write_text("Hi");
        note("lit " + std::string(fake_platform_lit_pixels() > 0 ? "some" : "none"));
    });
    // With no back end open there is no "place" and no "present", yet the text reaches both
    // standard output and the emulated screen.
    EXPECT_EQ(r.calls, (calls{"key mode", "open tirvel", "written 2", "lit some"}));
    EXPECT_EQ(r.out, "Hi");
}

struct run_end_case {
    const char* name;
    bool graphics;
    bool can_show;
    // The calls expected after "no key", in order; "close" is among them only if a back end was
    // opened.
    calls after_the_last_key;
};

TEST(Front, TheRunEndsWithTheDisplayPutBackWhenNoKeyCanCome)
{
    const run_end_case cases[] = {
        {"the screen shown", true, true, {"close", "restore"}},
        {"graphics with nothing to show it", true, false, {"restore"}},
        {"text", false, true, {"restore"}},
    };
    for (const run_end_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool graphics = c.graphics;
        const front_run r = run({one('a')}, c.can_show, [graphics] {
            if (graphics) {
                set_video_mode(16);
            }
            read_key();
            note("first key");
            read_key();
            note("returned");
        });
        // The calls before the first key differ from case to case, so the comparison starts at the
        // note that follows it.
        const auto last_key = std::find(r.calls.begin(), r.calls.end(), "first key");
        ASSERT_NE(last_key, r.calls.end());
        // A "returned" line would make the lists differ, so this also proves that the second read
        // never came back.
        calls expected = {"first key", "wait", "no key"};
        expected.insert(expected.end(), c.after_the_last_key.begin(), c.after_the_last_key.end());
        EXPECT_EQ(calls(last_key, r.calls.end()), expected);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
