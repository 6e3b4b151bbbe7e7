// DOOR32.SYS read into the DOOR.SYS table: good files of each comm type and
// the files start-up refuses.
#include "door/door32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kypran {
namespace {

// comm type, handle, speed, board, record, real name, alias, security,
// minutes, emulation, node
std::vector<Bytes> door32(std::vector<Bytes> changes = {}) {
    // The base file is a telnet call: comm type 2, handle 5, 45 minutes left, node 3. Tests name
    // just the lines they change.
    std::vector<Bytes> lines = {
        "2",  "5", "38400", "Grey Lantern BBS 1.0", "17", "Renée Marchal", "renny", "30",
        "45", "1", "3"};
    // Changes are matched by position, so {"=", "sock"} replaces the handle alone and lines past
    // the list's end keep their values. An empty string is a change too and blanks its line.
    // Changes past the eleventh are ignored.
    for (std::size_t i = 0; i < changes.size() && i < lines.size(); ++i) {
        if (changes[i] != "=") lines[i] = changes[i];
    }
    return lines;
}

TEST(Door32, GoodFiles) {
    struct {
        const char* name;
        std::vector<Bytes> lines;
        CommType comm;
        int handle;
        Bytes port, speed, user, minutes, graphics;
    } cases[] = {
        {"telnet", door32(), CommType::Telnet, 5, "COM1:", "38400", "Renée Marchal", "45", "GR"},
        {"serial, ASCII", door32({"1", "0", "2400", "=", "=", "=", "=", "=", "=", "0"}),
         CommType::Serial, 0, "COM1:", "2400", "Renée Marchal", "45", "NG"},
        {"local", door32({"0", "0", "0"}), CommType::Local, 0, "COM0:", "0", "Renée Marchal", "45",
         "GR"},
        {"CR LF kept on the lines, blanks around numbers",
         {"2\r", " 7 \r", "115200\r", "x\r", "1\r", "Ann Bell\r", "ab\r", "10\r", "60\r", "4\r",
          "1\r"},
         CommType::Telnet,
         7,
         "COM1:",
         "115200",
         "Ann Bell",
         "60",
         "GR"},
        {"blank real name: the alias", door32({"=", "=", "=", "=", "=", "  ", "renny"}),
         CommType::Telnet, 5, "COM1:", "38400", "renny", "45", "GR"},
        {"lines past the eleventh",
         [] {
             // door32() can change lines but not add one, so the twelfth is appended to a copy
             // here.
             auto l = door32();
             l.push_back("extra");
             return l;
         }(),
         CommType::Telnet, 5, "COM1:", "38400", "Renée Marchal", "45", "GR"},
    };
    for (const auto& c : cases) {
        // A new call for each case, so no value from an earlier file can satisfy a check.
        Door32Call call;
        ASSERT_EQ(read_door32(c.lines, call), 0) << c.name;
        EXPECT_EQ(call.comm_type, c.comm) << c.name;
        EXPECT_EQ(call.handle, c.handle) << c.name;
        // The table is indexed by DOOR.SYS line number. The port is made up from the comm type and
        // not from the handle: COM1: for telnet and serial, COM0: for local.
        const DropFile& d = call.drop_file;
        EXPECT_EQ(d[1], c.port) << c.name;
        EXPECT_EQ(d[2], c.speed) << c.name;
        // DOOR32.SYS has no line for the data bits or the screen length, so 8 here and 24 below
        // are fixed values.
        EXPECT_EQ(d[3], "8") << c.name;
        EXPECT_EQ(d[10], c.user) << c.name;
        EXPECT_EQ(d[19], c.minutes) << c.name;
        // Emulation 0 gives NG; the other values tried, 1 and 4, give GR.
        EXPECT_EQ(d[20], c.graphics) << c.name;
        EXPECT_EQ(d[21], "24") << c.name;
        // Table lines with no source in the file must stay empty and not hold a guess.
        for (int n : {0, 5, 6, 7, 8, 9, 11, 18, 22, 80})
            EXPECT_EQ(d[n], "") << c.name << n;
    }
    Door32Call call;
    ASSERT_EQ(read_door32(door32(), call), 0);
    EXPECT_EQ(call.node, 3);
    EXPECT_EQ(call.drop_file[4], "3");
}

TEST(Door32, BadFilesAreRefusedAndLeaveTheCallAsItWas) {
    // The code tells what was wrong: a missing line is input past end, a bad handle is a bad file
    // number, and another bad number is a bad file name. The handle 12345678901 is all digits but
    // too large for a 32-bit int.
    struct {
        const char* name;
        std::vector<Bytes> lines;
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
        Door32Call call;
        // Marks set beforehand show a partly filled call. The bad node stands on the last line,
        // after ten good ones, and even then nothing may have been stored.
        call.handle = 99;
        call.drop_file[1] = "kept";
        EXPECT_EQ(read_door32(c.lines, call), c.code) << c.name;
        EXPECT_EQ(call.handle, 99) << c.name;
        EXPECT_EQ(call.drop_file[1], "kept") << c.name;
    }
}

TEST(Door32, FileName) {
    // The match is on the last part of the path, whole and in any letter case. A folder named
    // DOOR32.SYS, a longer ending or a letter in front does not count.
    for (const char* path : {"DOOR32.SYS", "door32.sys", "/bbs/node3/Door32.Sys", "./DOOR32.SYS"})
        EXPECT_TRUE(is_door32_path(path)) << path;
    for (const char* path : {"DOOR.SYS", "/bbs/DOOR32.SYS/DOOR.SYS", "DOOR32.SYS.bak",
                             "XDOOR32.SYS", "/bbs/DOOR32.SY", ""})
        EXPECT_FALSE(is_door32_path(path)) << path;
}

}  // namespace
}  // namespace kypran
