// The thumbnailer's command line as data: sizes, input URIs, the box.
#include <gtest/gtest.h>

#include <string>

#include "display/thumbnail/args.h"

TEST(ThumbnailArgs, Sizes)
{
    struct {
        const char* text;
        bool ok;
        int size;
    } cases[] = {
        {"128", true, 128},   {"4", true, 4},       {"2048", true, 2048}, {"0256", true, 256},
        {"3", false, 0},      {"0", false, 0},      {"2049", false, 0},   {"", false, 0},
        {"-128", false, 0},   {"+128", false, 0},   {"12x", false, 0},    {" 128", false, 0},
        {"128 ", false, 0},   {"1e3", false, 0},    {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int size = -1;
        EXPECT_EQ(parse_thumbnail_size(c.text, &size), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.text;
        }
    }
    int size = -1;
    EXPECT_FALSE(parse_thumbnail_size(nullptr, &size));
}

TEST(ThumbnailArgs, InputPaths)
{
    struct {
        const char* input;
        bool ok;
        const char* path;
    } cases[] = {
        {"/home/a/bell.sam", true, "/home/a/bell.sam"},
        {"bell.sam", true, "bell.sam"},
        {"a:b.raw", true, "a:b.raw"},                       // a colon is no scheme
        {"dir/x://y.raw", true, "dir/x://y.raw"},           // nor after a slash
        {"file:///home/a/bell.sam", true, "/home/a/bell.sam"},
        {"FILE:///x.raw", true, "/x.raw"},
        {"file://localhost/x.raw", true, "/x.raw"},
        {"file:/x.raw", true, "/x.raw"},
        {"file:///a%20b%25c.sam", true, "/a b%c.sam"},
        {"file:///caf%C3%A9.raw", true, "/caf\xC3\xA9.raw"},
        {"file:///x.raw?q=1#top", true, "/x.raw"},
        {"file:///x%3Fy.raw", true, "/x?y.raw"},
        {"file://elsewhere/x.raw", false, ""},
        {"file://", false, ""},
        {"file:x.raw", false, ""},
        {"file:///x%2", false, ""},
        {"file:///x%zz", false, ""},
        {"file:///x%00.raw", false, ""},
        {"http://host/x.raw", false, ""},
        {"smb://host/x.raw", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string path = "left over";
        EXPECT_EQ(thumbnail_input_path(c.input, &path), c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(path, c.path) << c.input;
        }
    }
}

TEST(ThumbnailArgs, BoxIsTheLargest4To3WithinTheSquare)
{
    struct {
        int size, width, height;
    } cases[] = {{128, 128, 96}, {256, 256, 192}, {512, 512, 384}, {130, 130, 97}, {4, 4, 3}, {2048, 2048, 1536}};
    for (const auto& c : cases) {
        int width = 0, height = 0;
        thumbnail_box(c.size, &width, &height);
        EXPECT_EQ(width, c.width) << c.size;
        EXPECT_EQ(height, c.height) << c.size;
    }
}
