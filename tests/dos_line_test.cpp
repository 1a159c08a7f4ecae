// The DOS screen's lines cut into rows and columns cover exactly the pixels
// of the emulated screen's line, clipped to the screen, each once.
#include <gtest/gtest.h>

#include <vector>

#include "display/dos/line_runs.h"
#include "display/screen/line.h"
#include "display/screen/screen.h"

namespace {

struct picture {
    std::vector<int> counts = std::vector<int>(screen_width * screen_height, 0);
    int writes = 0;
    void add(int x, int y)
    {
        ASSERT_TRUE(x >= 0 && x < screen_width && y >= 0 && y < screen_height) << x << "," << y;
        ++counts[static_cast<size_t>(y * screen_width + x)];
    }
};

// The runs' pixels, each run counted as one write.
picture by_runs(int x0, int y0, int x1, int y1)
{
    picture p;
    line_runs(
        x0, y0, x1, y1,
        [&](int y, int left, int right) {
            EXPECT_LE(left, right);
            ++p.writes;
            for (int x = left; x <= right; ++x) {
                p.add(x, y);
            }
        },
        [&](int x, int top, int count) {
            EXPECT_GT(count, 0);
            ++p.writes;
            for (int y = top; y < top + count; ++y) {
                p.add(x, y);
            }
        },
        [&](int x, int y) {
            ++p.writes;
            p.add(x, y);
        });
    return p;
}

// The oracle: the emulated screen's line with every pixel off the screen dropped.
std::vector<int> traced(int x0, int y0, int x1, int y1)
{
    std::vector<int> counts(screen_width * screen_height, 0);
    trace_line(x0, y0, x1, y1, [&](int x, int y) {
        if (x >= 0 && x < screen_width && y >= 0 && y < screen_height) {
            counts[static_cast<size_t>(y * screen_width + x)] = 1;
        }
    });
    return counts;
}

void expect_same(int x0, int y0, int x1, int y1)
{
    const picture p = by_runs(x0, y0, x1, y1);
    EXPECT_EQ(p.counts, traced(x0, y0, x1, y1)) << "(" << x0 << "," << y0 << ")-(" << x1 << "," << y1 << ")";
}

TEST(DosLine, EveryLineFromAPointMatchesTheTracedLine)
{
    // All ends within 9 pixels of a point inside, of a corner and past the
    // edges: steep, shallow, single-column, single-row and clipped lines.
    const int starts[][2] = {{300, 170}, {0, 0}, {639, 349}, {2, 347}};
    for (const auto& s : starts) {
        for (int dy = -9; dy <= 9; ++dy) {
            for (int dx = -9; dx <= 9; ++dx) {
                expect_same(s[0], s[1], s[0] + dx, s[1] + dy);
            }
        }
    }
}

TEST(DosLine, WaveformSegmentsOfEveryRiseAreTwoColumns)
{
    for (int rise = -120; rise <= 120; ++rise) {
        if (rise == 0) {
            continue;
        }
        for (int dx : {1, -1}) {
            expect_same(100, 170, 100 + dx, 170 + rise);
            EXPECT_EQ(by_runs(100, 170, 100 + dx, 170 + rise).writes, 2);
        }
    }
}

TEST(DosLine, RowsAreOneRunClippedToTheScreen)
{
    const int rows[][3] = {{0, 640, 45}, {-5, 20, 0}, {630, 700, 349}, {7, 7, 100}, {639, 0, 200}, {8, 15, 1}};
    for (const auto& r : rows) {
        expect_same(r[0], r[2], r[1], r[2]);
        EXPECT_EQ(by_runs(r[0], r[2], r[1], r[2]).writes, 1);
    }
    // Wholly off the screen: nothing written.
    EXPECT_EQ(by_runs(0, -1, 639, -1).writes, 0);
    EXPECT_EQ(by_runs(0, 350, 639, 350).writes, 0);
    EXPECT_EQ(by_runs(640, 10, 700, 10).writes, 0);
}

TEST(DosLine, ColumnsAreOneRun)
{
    expect_same(5, 10, 5, 300);
    expect_same(5, 300, 5, 10);
    EXPECT_EQ(by_runs(5, 300, 5, 10).writes, 1);
}

}  // namespace
