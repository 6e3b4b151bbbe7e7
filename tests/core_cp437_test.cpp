// Code page 437 to UTF-8 and back: the table's upper half, the encoder and the
// streaming decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cp437.h"

namespace kypran {
namespace {

// One decoder takes the whole string byte by byte, so a sequence left unfinished at the end adds
// nothing to the result.
std::u32string decode_all(const std::string& bytes) {
    Utf8Decoder d;
    std::u32string out;
    for (char c : bytes) {
        if (auto ch = d.push(static_cast<std::uint8_t>(c))) out.push_back(*ch);
    }
    return out;
}

std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// Two bytes sharing a glyph would fail here, since the glyph can map back to only one of them. The
// size is asserted first because back[0] needs an element.
TEST(Cp437Utf8, EveryUpperByteRoundTripsThroughUtf8) {
    // An int, because an 8-bit counter would wrap to 0 before reaching 256 and never end the loop.
    for (int b = 128; b < 256; ++b) {
        char32_t glyph = cp437_glyph(static_cast<std::uint8_t>(b));
        std::u32string back = decode_all(utf8(glyph));
        ASSERT_EQ(back.size(), 1u) << "byte " << b;
        EXPECT_EQ(cp437_byte_for(back[0]), b) << "byte " << b;
    }
}

// Pins single glyphs to their bytes: the round trip alone would still pass if two table entries
// were swapped.
TEST(Cp437Utf8, GlyphsTheDoorShows) {
    struct {
        int byte;
        const char* utf8;
    } cases[] = {
        {174, "«"},  {175, "»"},  {130, "é"},  {0x80, "Ç"}, {0xC9, "╔"}, {0xCD, "═"},
        {0xBB, "╗"}, {0xB3, "│"}, {0xC4, "─"}, {0xDB, "█"}, {0xB0, "░"}, {0xFF, "\u00A0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8(cp437_glyph(static_cast<std::uint8_t>(c.byte))), c.utf8) << c.byte;
    }
}

// The -1 lies outside 0..255, so it cannot be mistaken for a byte.
TEST(Cp437Utf8, OnlyTheUpperHalfMapsBackFromAGlyph) {
    // ASCII and the control glyphs are not bytes the caller may send as glyphs.
    for (char32_t c : {U'A', U' ', U'☺', U'♪', U'⌂', U'中', U'€', char32_t{0}}) {
        EXPECT_EQ(cp437_byte_for(c), -1) << static_cast<unsigned>(c);
    }
}

// The values sit on both sides of each change of length: 0x7F takes one byte, 0x80 two (C2 80).
// Surrogates and values above 0x10FFFF append nothing.
TEST(Cp437Utf8, EncoderLengthsAndValuesUtf8CannotCarry) {
    struct {
        char32_t c;
        std::string bytes;
    } cases[] = {
        {U'\r', "\r"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, ""},
        {0xDFFF, ""},
        {0x110000, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8(c.c), c.bytes) << static_cast<unsigned>(c.c);
}

// With E2 95 0D, the CR cannot continue the sequence: the two held bytes are dropped and the CR
// still comes out.
TEST(Cp437Utf8, DecoderDropsJunkAndKeepsTheByteThatBreaksASequence) {
    struct {
        const char* name;
        // Some literals are split before the "a", which is a hex digit and would otherwise be read
        // as part of the \x escape.
        std::string bytes;
        std::u32string want;
    } cases[] = {
        {"valid mix", "a\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80", U"aé╔😀"},
        {"stray continuation",
         "\x80\xBF"
         "a",
         U"a"},
        {"overlong two-byte",
         "\xC0\xAF\xC1\xBF"
         "a",
         U"a"},
        {"overlong three-byte",
         "\xE0\x80\xAF"
         "a",
         U"a"},
        {"overlong four-byte",
         "\xF0\x80\x80\xAF"
         "a",
         U"a"},
        {"surrogate",
         "\xED\xA0\x80"
         "a",
         U"a"},
        {"past U+10FFFF",
         "\xF4\x90\x80\x80\xF5\x80"
         "a",
         U"a"},
        {"never a lead",
         "\xF8\xFE\xFF"
         "a",
         U"a"},
        {"cut by CR", "\xE2\x95\r", U"\r"},
        {"cut by ESC", "\xC3\x1B[A", U"\x1B[A"},
        {"cut by a new lead", "\xE2\xC3\xA9", U"é"},
        {"last byte of the range", "\xED\x9F\xBF", U"\uD7FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_all(c.bytes), c.want) << c.name;
}

// The three bytes give 0x2000 + 0x540 + 0x14 = U+2554, returned only by the last push, which also
// clears the pending state.
TEST(Cp437Utf8, DecoderHoldsASequenceAcrossPushes) {
    Utf8Decoder d;
    EXPECT_FALSE(d.push(0xE2));
    EXPECT_TRUE(d.pending());
    EXPECT_FALSE(d.push(0x95));
    EXPECT_EQ(d.push(0x94), U'╔');
    EXPECT_FALSE(d.pending());
}

}  // namespace
}  // namespace kypran
