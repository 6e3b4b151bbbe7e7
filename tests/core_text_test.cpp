#include <gtest/gtest.h>

#include "core/text.h"

namespace kypran {
namespace {

TEST(EscapedControls, ControlsAndDeleteBecomeHexEveryOtherByteStays) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Pat Caller", "Pat Caller"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"line\r\nforged", "line\\x0D\\x0Aforged"},
        {"del\x7f", "del\\x7F"},
        {"\x80\xe9\xff back\\slash", "\x80\xe9\xff back\\slash"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escaped_controls(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kypran
