// The caller's terminal kinds: the setting, the guess from a telnet terminal
// type, and the output and input stages of each kind.
#include <gtest/gtest.h>

#include <string>

#include "core/terminal_translation.h"

namespace kypran {
namespace {

using K = TerminalKind;

std::string out_for(K kind, const std::string& bytes) {
    std::string out;
    translate_output(kind, bytes, out);
    return out;
}

std::string in_for(K kind, const std::string& bytes) {
    TerminalInput input(kind);
    std::string out;
    input.translate(bytes, out);
    return out;
}

TEST(TerminalKind, SettingValues) {
    struct {
        const char* value;
        bool ok;
        K kind;
    } cases[] = {
        {"bbs", true, K::Bbs},   {"BBS", true, K::Bbs},   {"Ansi", true, K::Ansi},
        {"utf8", true, K::Utf8}, {"UTF8", true, K::Utf8}, {"utf-8", false, K::Bbs},
        {"", false, K::Bbs},     {" bbs", false, K::Bbs}, {"vt100", false, K::Bbs},
    };
    for (const auto& c : cases) {
        K kind = K::Ansi;
        EXPECT_EQ(parse_terminal_kind(c.value, kind), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(kind, c.kind) << c.value;
        }
    }
}

TEST(TerminalKind, GuessFromTerminalType) {
    const char* utf8[] = {
        "XTERM",
        "xterm-256color",
        "XTERM-256COLOR",
        "xterm-kitty",
        "VT100",
        "vt102",
        "vt220",
        "vt100-am",
        "linux",
        "LINUX-16COLOR",
        "screen",
        "screen.xterm-256color",
        "tmux-256color",
        "rxvt-unicode-256color",
        "putty",
        "PuTTY-256color",
        "alacritty",
        "kitty",
        "foot",
        "foot-extra",
        "st",
        "st-256color",
        "konsole",
        "gnome-256color",
        "wezterm",
        "mintty",
        "vte-256color",
    };
    for (const char* name : utf8)
        EXPECT_EQ(guess_terminal_kind(name), K::Utf8) << name;
    const char* bbs[] = {"ansi",   "ANSI-BBS", "pcansi", "scoansi", "syncterm", "vt52", "vt320",
                         "vt1000", "dumb",     "sun",    "stv52",   "linuxish", ""};
    for (const char* name : bbs)
        EXPECT_EQ(guess_terminal_kind(name), K::Bbs) << name;
}

TEST(TerminalKind, TheSettingWinsOverTheGuess) {
    EXPECT_EQ(choose_terminal_kind(K::Bbs, std::string("xterm")), K::Bbs);
    EXPECT_EQ(choose_terminal_kind(K::Ansi, std::nullopt), K::Ansi);
    EXPECT_EQ(choose_terminal_kind(std::nullopt, std::string("xterm")), K::Utf8);
    EXPECT_EQ(choose_terminal_kind(std::nullopt, std::string("ansi-bbs")), K::Bbs);
    EXPECT_EQ(choose_terminal_kind(std::nullopt, std::nullopt), K::Bbs);
}

TEST(TerminalOutput, EachKind) {
    // Every control the door sends, a colour sequence, a glyph and a form feed.
    const std::string line = "\a\b\n\r\x1b[1;33m\xAE\x7F\xC9\xCD\xBB\x0C";
    EXPECT_EQ(out_for(K::Bbs, line), line);
    // 127 in stored text is a glyph: the house in UTF-8, a stand-in of one
    // column where code page 437 has no byte for it but delete.
    EXPECT_EQ(out_for(K::Ansi, line), "\a\b\n\r\x1b[1;33m\xAE?\xC9\xCD\xBB\x1b[2J\x1b[H");
    EXPECT_EQ(out_for(K::Utf8, line), "\a\b\n\r\x1b[1;33m«⌂╔═╗\x1b[2J\x1b[H");
}

TEST(TerminalOutput, TelnetDoublesOnly255AfterTranslation) {
    const std::string bytes = "a\xFF\x0C\x7F";
    std::string out;
    OutputEncoder(K::Bbs, true).encode(bytes, out);
    EXPECT_EQ(out, "a\xFF\xFF\x0C\x7F");
    out.clear();
    OutputEncoder(K::Ansi, true).encode(bytes, out);
    EXPECT_EQ(out, "a\xFF\xFF\x1b[2J\x1b[H?");
    out.clear();
    OutputEncoder(K::Utf8, true).encode(bytes, out);
    EXPECT_EQ(out, "a\xC2\xA0\x1b[2J\x1b[H⌂");
}

TEST(TerminalOutput, BbsTelnetDoubles255WhereverItIs) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"\xFF", "\xFF\xFF"},
        {"\xFF\xFF-", "\xFF\xFF\xFF\xFF-"},
        {"ab\xFF", "ab\xFF\xFF"},
        {"\xFEx\xFFy\x01", "\xFEx\xFF\xFFy\x01"},
    };
    for (const Case& c : cases) {
        std::string out = "held";  // what the wire holds already stays first
        OutputEncoder(K::Bbs, true).encode(c.in, out);
        EXPECT_EQ(out, "held" + c.out) << c.in;
    }
}

// Text is encoded a word or four at a time where no byte is replaced (a
// short text or a text's end in one word): a replaced byte anywhere, in a
// text of any length, gives what encoding the bytes one by one gives.
TEST(TerminalOutput, WordsAndSingleBytesEncodeAlike) {
    const std::string specials = {'\xFF', '\x0C', '\x7F', '\x80', '\xC9', 'a'};
    for (K kind : {K::Bbs, K::Ansi, K::Utf8}) {
        for (bool telnet : {false, true}) {
            OutputEncoder encoder(kind, telnet);
            for (std::size_t size = 0; size <= 70; ++size) {
                for (std::size_t at = 0; at < size; ++at) {
                    for (char special : specials) {
                        std::string text(size, 'x');
                        text[at] = special;
                        std::string whole, bytewise;
                        encoder.encode(text, whole);
                        for (char c : text)
                            encoder.encode(std::string_view(&c, 1), bytewise);
                        ASSERT_EQ(whole, bytewise) << static_cast<int>(kind) << telnet << size
                                                   << " at " << at << " " << int(special);
                    }
                }
            }
        }
    }
}

TEST(TerminalOutput, Utf8GivesOneGlyphPerByte) {
    std::string all;
    for (int b = 128; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::string out = out_for(K::Utf8, all);
    TerminalInput back(K::Utf8);
    std::string again;
    back.translate(out, again);
    EXPECT_EQ(again, all);
}

TEST(TerminalInput, EachKind) {
    struct {
        K kind;
        std::string in, want;
    } cases[] = {
        {K::Bbs, "a\x7F\b\xC3\xA9\r", "a\x7F\b\xC3\xA9\r"},
        {K::Ansi, "a\x7F\b\x82\r", "a\b\b\x82\r"},
        {K::Ansi, "\x1b[A", "\x1b[A"},
        {K::Utf8, "Caf\xC3\xA9\x7F\r", "Caf\x82\b\r"},
        {K::Utf8, "\xC2\xAB\xC2\xBB", "\xAE\xAF"},
        // Glyphs code page 437 lacks, and its control glyphs, are dropped.
        {K::Utf8,
         "a\xE4\xB8\xAD\xE2\x82\xAC\xE2\x98\xBA"
         "b",
         "ab"},
        // A raw code page 437 byte is not UTF-8.
        {K::Utf8, "\x82\r", "\r"},
        {K::Utf8, "\x1b[A\x1bOP", "\x1b[A\x1bOP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_for(c.kind, c.in), c.want) << static_cast<int>(c.kind) << " " << c.in;
}

TEST(TerminalInput, Utf8SplitAtEveryByte) {
    const std::string typed = "\xC3\xA9\xC2\xAB\xE2\x95\x94x\r";
    for (std::size_t cut = 0; cut <= typed.size(); ++cut) {
        TerminalInput input(K::Utf8);
        std::string out;
        input.translate(typed.substr(0, cut), out);
        input.translate(typed.substr(cut), out);
        EXPECT_EQ(out, "\x82\xAE\xC9x\r") << "cut at " << cut;
    }
}

}  // namespace
}  // namespace kypran
