// What a caller's bytes can reach: the listing fields, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/harness.h"

namespace kypran {
namespace {

// Directory iteration order is unspecified, so the names go into a set that compares equal in any
// order. The walk is not recursive: a subdirectory shows up only as its own name.
std::set<std::string> files_in(const test::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        names.insert(e.path().filename().string());
    }
    return names;
}

TEST(TrustBoundaries, CallerBytesOnlyReachTheListingFields) {
    test::Run run("DOOR.CFG");
    run.dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    run.dir.write("DOOR.SYS", test::door_sys());
    // Every byte value, escape sequences, path and command look-alikes.
    std::string hostile;
    for (int b = 0; b < 256; ++b) {
        // A carriage return ends an answer in the typed script, so including it here would split
        // this one into two.
        if (b != '\r' && b != ';') hostile.push_back(static_cast<char>(b));
    }
    const std::string name = "../../etc/passwd\x1b[2J$(rm -rf /)`id`";
    // The last literal is split after \x9b because a hex escape takes every hex digit that
    // follows, and would otherwise swallow the 1.
    run.sim->caller_types("\r\rA\rY\r" + name + "\r" + hostile + "\r/tmp/x\r\x1b]0;t\a\r" +
                          "%s%n\r\x9b"
                          "1m\rY\r\rQ\r");
    run.start();
    ASSERT_EQ(run.door->ended_by, ExitKind::Normal);
    // Whole-set equality fails on an unexpected extra file as well as on a missing one.
    EXPECT_EQ(files_in(run.dir),
              (std::set<std::string>{"BBS.DAT", "BULL.BBS", "BULL.SCR", "CALLS.LOG", "DOOR.CFG",
                                     "DOOR.SYS", "KYPRAN.LCK"}));
    std::string record = run.dir.read("BBS.DAT");
    ASSERT_EQ(record.size(), 59u);
    // Where char is signed, bytes from 128 up are negative and would fail the comparison without
    // the cast.
    for (char c : record)
        EXPECT_GE(static_cast<unsigned char>(c), 32) << "control byte stored";
    // The name is upper-cased, loses its escape byte and is cut at 25 characters, so everything
    // after "rm -" is gone.
    EXPECT_EQ(record.substr(0, 25), "../../ETC/PASSWD[2J$(RM -");
    EXPECT_EQ(run.dir.read("BULL.BBS").find('\x1b'), std::string::npos);
    // The bytes echoed to the caller never include a control byte the caller sent.
    for (unsigned char c : run.sim->record.sent) {
        EXPECT_TRUE(c >= 32 || c == 27 || c == '\r' || c == '\n' || c == '\b' || c == '\f' ||
                    c == 7)
            << static_cast<int>(c);
    }
}

TEST(TrustBoundaries, FilesAreCreatedWithOrdinaryPermissions) {
    test::Run run;
    run.sim->type_local("\r\rA\rY\rBOARD\rCITY\rST\r123\r555-1234\rY\r\rQ\r");
    run.start();
    // umask can only be read by setting it, so the old value is put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    for (const char* name : {"BBS.DAT", "BULL#1.BBS", "BULL#1.SCR"}) {
        struct stat st {};
        ASSERT_EQ(::stat((run.dir.path() / name).c_str(), &st), 0) << name;
        // The 07777 mask drops the file type bits. With a umask of 022 the expected mode is 0644,
        // with 077 it is 0600.
        EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask) << name;
    }
}

}  // namespace
}  // namespace kypran
