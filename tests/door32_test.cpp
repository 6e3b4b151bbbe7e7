// DOOR32.SYS read into the call: good files of each comm type and the files
// start-up refuses.
#include "door/dropfiles/door32.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace kypran {
namespace {

// comm type, handle, speed, board, record, real name, alias, security,
// minutes, emulation, node
std::vector<Bytes> door32(std::vector<Bytes> changes = {}) {
    // The starting file is a valid telnet call: handle 5, 45 minutes, node 3. A case states only
    // the lines it changes, and the expected values that repeat from case to case come from here.
    std::vector<Bytes> lines = {
        "2",  "5", "38400", "Grey Lantern BBS 1.0", "17", "Renée Marchal", "renny", "30",
        "45", "1", "3"};
    // Changes go by position: "=" keeps the line, and a list shorter than eleven leaves the rest
    // alone, so {"0", "0", "0"} replaces comm type, handle and speed only. An empty string does
    // replace its line. Changes past the eleventh are dropped, so this helper can make a file
    // neither longer nor shorter.
    for (std::size_t i = 0; i < changes.size() && i < lines.size(); ++i) {
        if (changes[i] != "=") lines[i] = changes[i];
    }
    return lines;
}

TEST(Door32, GoodFiles) {
    struct {
        const char* name;
        std::vector<Bytes> lines;
        CallLine line;
        int handle;
        // Follows the comm type rather than any line of its own: COM0: for a local call, COM1: for
        // the other two, whatever the handle.
        Bytes port;
        double speed;
        // The real name, or the alias when the real name is blank; two blank names still make a
        // good file.
        Bytes user;
        double minutes;
        // Emulation 0 gives Plain; the 1 and 4 used here both give Ansi.
        CallColor color;
    } cases[] = {
        {"telnet", door32(), CallLine::Telnet, 5, "COM1:", 38400, "Renée Marchal", 45,
         CallColor::Ansi},
        {"serial, ASCII", door32({"1", "0", "2400", "=", "=", "=", "=", "=", "=", "0"}),
         CallLine::Handle, 0, "COM1:", 2400, "Renée Marchal", 45, CallColor::Plain},
        {"local", door32({"0", "0", "0"}), CallLine::Local, 0, "COM0:", 0, "Renée Marchal", 45,
         CallColor::Ansi},
        {"CR LF kept on the lines, blanks around numbers",
         {"2\r", " 7 \r", "115200\r", "x\r", "1\r", "Ann Bell\r", "ab\r", "10\r", "60\r", "4\r",
          "3\r"},
         CallLine::Telnet,
         7,
         "COM1:",
         115200,
         "Ann Bell",
         60,
         CallColor::Ansi},
        {"blank real name: the alias", door32({"=", "=", "=", "=", "=", "  ", "renny"}),
         CallLine::Telnet, 5, "COM1:", 38400, "renny", 45, CallColor::Ansi},
        {"blank real name and alias: an empty name", door32({"=", "=", "=", "=", "=", " ", "  "}),
         CallLine::Telnet, 5, "COM1:", 38400, "", 45, CallColor::Ansi},
        {"lines past the eleventh",
         [] {
             // Built by hand, as door32() ignores a twelfth change.
             auto l = door32();
             l.push_back("extra");
             return l;
         }(),
         CallLine::Telnet, 5, "COM1:", 38400, "Renée Marchal", 45, CallColor::Ansi},
    };
    for (const auto& c : cases) {
        // A fresh call for each case, so that no field can pass on a value left by the case
        // before.
        Call call;
        ASSERT_EQ(read_door32(c.lines, call), 0) << c.name;
        EXPECT_EQ(call.line, c.line) << c.name;
        EXPECT_EQ(call.handle, c.handle) << c.name;
        EXPECT_EQ(call.port, c.port) << c.name;
        EXPECT_EQ(call.speed, c.speed) << c.name;
        EXPECT_EQ(call.data_bits, 8) << c.name;
        EXPECT_EQ(call.caller, c.user) << c.name;
        EXPECT_EQ(call.minutes, c.minutes) << c.name;
        EXPECT_EQ(call.color, c.color) << c.name;
        // No line of the file gives a screen length or a terminal type, so these hold for every
        // case. The node is 3 throughout because each case keeps that eleventh line, once with a
        // CR after it.
        EXPECT_EQ(call.screen_lines, 24) << c.name;
        EXPECT_EQ(call.node, 3) << c.name;
        EXPECT_EQ(call.terminal, std::nullopt) << c.name;
    }
    // A node past the last one a door can have is the last one.
    Call call;
    // Too large a node is lowered to kMaxNode and the read still succeeds, unlike a node that
    // isn't a whole number, which is refused below.
    ASSERT_EQ(
        read_door32(door32({"=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "999999"}), call), 0);
    EXPECT_EQ(call.node, kMaxNode);
}

TEST(Door32, BadFilesAreRefusedAndLeaveTheCallAsItWas) {
    struct {
        const char* name;
        std::vector<Bytes> lines;
        // Tells which part was refused: too few lines, a bad handle, or any other bad line.
        int code;
    } cases[] = {
        {"empty", {}, code::kInputPastEnd},
        {"ten lines", {"2", "5", "38400", "b", "1", "n", "a", "1", "45", "1"}, code::kInputPastEnd},
        {"comm type 3", door32({"3"}), code::kBadFileName},
        {"comm type word", door32({"telnet"}), code::kBadFileName},
        {"comm type empty", door32({""}), code::kBadFileName},
        {"handle word", door32({"=", "sock"}), code::kBadFileNumber},
        {"handle negative", door32({"=", "-1"}), code::kBadFileNumber},
        {"handle too long", door32({"=", "12345678901"}), code::kBadFileNumber},
        {"speed word", door32({"=", "=", "fast"}), code::kBadFileName},
        {"minutes empty", door32({"=", "=", "=", "=", "=", "=", "=", "=", ""}), code::kBadFileName},
        {"minutes with text", door32({"=", "=", "=", "=", "=", "=", "=", "=", "45 min"}),
         code::kBadFileName},
        {"emulation word", door32({"=", "=", "=", "=", "=", "=", "=", "=", "=", "ansi"}),
         code::kBadFileName},
        {"node fraction", door32({"=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "1.5"}),
         code::kBadFileName},
    };
    for (const auto& c : cases) {
        Call call;
        // Values no case's file holds, so a partial write shows. With node "1.5" the ten lines
        // before it are good, and a reader storing as it went would have put 5 over the 99 before
        // failing.
        call.handle = 99;
        call.port = "kept";
        EXPECT_EQ(read_door32(c.lines, call), c.code) << c.name;
        EXPECT_EQ(call.handle, 99) << c.name;
        EXPECT_EQ(call.port, "kept") << c.name;
    }
}

// The last path component must match whole, in any letter case; a directory of that name doesn't
// count.
TEST(Door32, FileName) {
    for (const char* path : {"DOOR32.SYS", "door32.sys", "/bbs/node3/Door32.Sys", "./DOOR32.SYS"})
        EXPECT_TRUE(is_door32_path(path)) << path;
    for (const char* path : {"DOOR.SYS", "/bbs/DOOR32.SYS/DOOR.SYS", "DOOR32.SYS.bak",
                             "XDOOR32.SYS", "/bbs/DOOR32.SY", ""})
        EXPECT_FALSE(is_door32_path(path)) << path;
}

}  // namespace
}  // namespace kypran
