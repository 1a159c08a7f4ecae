// The window title from any bytes a file name may hold: well-formed UTF-8
// with controls shown as '?', and U+FFFD for each maximal ill-formed part.
#include <string>

#include <gtest/gtest.h>

#include "display/text/title.h"

namespace {

std::string title_of(const std::string& name, size_t size = 512)
{
    std::string out(size, 'x');
    make_title(name.c_str(), &out[0], size);
    return out.c_str();
}

const std::string fffd = "\xef\xbf\xbd";

TEST(Title, AnyBytesBecomeWellFormedUtf8)
{
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } table[] = {
        {"plain ASCII", "bell.sam", "bell.sam"},
        {"UTF-8 kept", "h\xc3\xa9" "\xe2\x82\xac" "\xf0\x9f\x8e\xb5", "h\xc3\xa9" "\xe2\x82\xac" "\xf0\x9f\x8e\xb5"},
        {"the highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"a Latin-1 byte", "caf\xe9.raw", "caf" + fffd + ".raw"},
        {"C0 controls", "a\nb\tc\x1b", "a?b?c?"},
        {"DEL", "a\x7f", "a?"},
        {"C1 controls: CSI and OSC", "a\xc2\x9b" "b\xc2\x9d", "a?b?"},
        {"C1's ends: U+0080 and U+009F (APC)", "a\xc2\x80" "b\xc2\x9f", "a?b?"},
        {"U+00A0 is no control", "\xc2\xa0", "\xc2\xa0"},
        {"an overlong ESC", "\xe0\x80\x9b[31m", fffd + fffd + fffd + "[31m"},
        {"an overlong slash", "\xc0\xaf", fffd + fffd},
        {"a surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        {"past U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"F5 and FF never lead", "\xf5\xff", fffd + fffd},
        {"a lone continuation byte", "\x80" "a", fffd + "a"},
        // A truncated sequence is one maximal subpart: one U+FFFD.
        {"a cut three-byte sequence", "\xe2\x82" "a", fffd + "a"},
        {"a cut four-byte sequence at the end", "a\xf0\x9f\x8e", "a" + fffd},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(title_of(t.name), "tirvel - " + t.shown);
    }
}

TEST(Title, CutAtACharacterBoundary)
{
    // 9 bytes of prefix, then two-byte characters: 16 bytes hold three of
    // them and the terminating NUL, never half a character.
    EXPECT_EQ(title_of("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 16), "tirvel - \xc3\xa9\xc3\xa9\xc3\xa9");
    EXPECT_EQ(title_of(std::string(1000, 'a')).size(), 511u);
}

}  // namespace
