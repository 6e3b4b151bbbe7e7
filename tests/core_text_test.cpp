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

// Short copies are made of overlapping words: every length copies its bytes
// and writes nothing past them.
TEST(CopyBytes, EveryLengthCopiesExactlyItsBytes) {
    const std::string from = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string to(48, '#');
        copy_bytes(to.data() + 2, from.data(), n);
        EXPECT_EQ(to, "##" + from.substr(0, n) + std::string(46 - n, '#')) << n;
    }
}

}  // namespace
}  // namespace kypran
