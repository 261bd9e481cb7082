// What reaches the terminal of names from outside: escapes, not the terminal's commands.

#include <gtest/gtest.h>

#include "cli/terminal_text.h"

namespace vardello {
namespace {

TEST(ForTerminal, ControlCharactersAndBrokenUtf8AreEscaped) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"plain name.ico", "plain name.ico"},
        {"C:\\Icons\\Disk.ico", "C:\\Icons\\Disk.ico"},  // a Windows path stays readable
        {"\033]2;X\007", "\\e]2;X\\x07"},                 // a title change, as a group name
        {"a\rb\nc\td", "a\\rb\\nc\\td"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"del\x7f", "del\\x7f"},
        {"\xC3\x9C" "ber \xE6\x97\xA5 \xF0\x9F\x98\x80", "\xC3\x9C" "ber \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"\xC2\x9B" "31m", "\\xc2\\x9b31m"},                // a C1 CSI
        {"cut \xE6\x97", "cut \\xe6\\x97"},
        {"latin-1 \xE9t\xE9", "latin-1 \\xe9t\\xe9"},
        {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
        {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(ForTerminal(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace vardello
