#include <gtest/gtest.h>

#include "core/text.h"

namespace kypran {
namespace {

TEST(EscapedControls, ControlsDeleteAndC1BecomeHexEveryOtherByteStays) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Pat Caller", "Pat Caller"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"line\r\nforged", "line\\x0D\\x0Aforged"},
        {"del\x7f", "del\\x7F"},
        {"\xa0\xe9\xff back\\slash", "\xa0\xe9\xff back\\slash"},
        // C1, as an eight-bit terminal takes them: CSI, then the string
        // controls that wrap a title or a device's answer.
        {"\x9b"
         "2J\x80\x90x\x9c\x9f",
         "\\x9B2J\\x80\\x90x\\x9C\\x9F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escaped_controls(c.in), c.out) << c.in;
}

TEST(CopyShort, CopiesExactlyTheBytesAskedForAtEverySize) {
    std::string src;
    for (int i = 0; i < 80; ++i)
        src.push_back(static_cast<char>('!' + i));
    for (std::size_t n = 0; n <= 70; ++n) {
        std::string dst(80, '.');
        copy_short(dst.data() + 3, src.data() + 5, n);
        EXPECT_EQ(dst, std::string(3, '.') + src.substr(5, n) + std::string(77 - n, '.')) << n;
    }
}

}  // namespace
}  // namespace kypran
