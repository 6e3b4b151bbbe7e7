// The file service's locks as the door uses them, on two file tables of one
// process (each its own descriptors, as two doors have): BBS.DAT's lock,
// the bulletin folder's turn, stray new files, and what is never replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "posix/posix_files.h"
#include "tests/harness.h"

namespace kypran {
namespace {

namespace fs = std::filesystem;

// A door's file service with no idle wait: a lock held by another is given
// up at once.
struct Table {
    explicit Table(const test::TempDir& dir) { store.set_base(dir.str()); }
    PosixFiles store;
    Failure failure;
    Files files{store, failure};

    int code_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const PlatformError& e) {
            return e.code;
        }
        return 0;
    }
};

std::size_t entries(const test::TempDir& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

TEST(FileLocks, RecordLockOfBbsDatExcludesAnotherDescriptor) {
    test::TempDir dir;
    Table a(dir), b(dir), reader(dir);
    int fa = a.files.open_records("BBS.DAT");
    int fb = b.files.open_records("BBS.DAT");
    a.files.lock_file(fa);
    EXPECT_EQ(b.code_of([&] { b.files.lock_file(fb); }), code::kPermissionDenied);
    // A reader (the SysOp's --list) shares with readers, never with a writer.
    int fr = reader.files.open_input("BBS.DAT");
    EXPECT_EQ(reader.code_of([&] { reader.files.lock_file(fr); }), code::kPermissionDenied);
    a.files.unlock_file(fa);
    reader.files.lock_file(fr);
    EXPECT_EQ(b.code_of([&] { b.files.lock_file(fb); }), code::kPermissionDenied);
    reader.files.close_file(fr);
    b.files.lock_file(fb);
}

// A writer that counted first and moves in last (stopped while it held the
// turn) must not put its older bulletin over a newer one.
TEST(FileLocks, TheBulletinCountedLastStaysWhateverTheOrderOfMoves) {
    test::TempDir dir;
    Table stalled(dir), later(dir);
    int old_one = stalled.files.open_replacement("BULL.BBS");
    stalled.files.write_text_line(old_one, "100 LISTINGS");
    int new_one = later.files.open_replacement("BULL.BBS");  // out of turn
    later.files.write_text_line(new_one, "101 LISTINGS");
    later.files.close_file(new_one);
    stalled.files.close_file(old_one);
    EXPECT_EQ(dir.read("BULL.BBS"), "101 LISTINGS\r\n");
    EXPECT_EQ(entries(dir), 2u);  // the bulletin and KYPRAN.LCK, no new file left

    // In order, the later one wins as before.
    int first = stalled.files.open_replacement("BULL.BBS");
    stalled.files.write_text_line(first, "102");
    stalled.files.close_file(first);
    int second = later.files.open_replacement("BULL.BBS");
    later.files.write_text_line(second, "103");
    later.files.close_file(second);
    EXPECT_EQ(dir.read("BULL.BBS"), "103\r\n");
}

TEST(FileLocks, AStrayNewFileIsRemovedOnlyWhenItsWriterIsGone) {
    test::TempDir dir;
    Table writer(dir), next(dir);
    dir.write("BULL.BBS.0badc0de.new", "half a bulletin of a killed door");
    dir.write("OTHER.BBS.0badc0de.new", "another bulletin's");
    int running = writer.files.open_replacement("BULL.BBS");
    ASSERT_FALSE(dir.exists("BULL.BBS.0badc0de.new"));
    std::string alive;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        if (name.starts_with("BULL.BBS.") && name.ends_with(".new")) alive = name;
    }
    ASSERT_FALSE(alive.empty());
    int mine = next.files.open_replacement("BULL.BBS");  // out of turn
    EXPECT_TRUE(dir.exists(alive)) << "a running writer's file was removed";
    EXPECT_TRUE(dir.exists("OTHER.BBS.0badc0de.new"));
    next.files.close_file(mine);
    writer.files.close_file(running);
}

TEST(FileLocks, OnlyARegularFileIsEverReplaced) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "FIFO.BBS").c_str(), 0644), 0);
    fs::create_symlink("FIFO.BBS", dir.path() / "LINKED.BBS");
    fs::create_directory(dir.path() / "DIR.BBS");
    for (const char* name : {"FIFO.BBS", "LINKED.BBS", "DIR.BBS"}) {
        SCOPED_TRACE(name);
        Table t(dir);
        EXPECT_EQ(t.code_of([&] { t.files.open_replacement(name); }), code::kPathFileAccess);
        EXPECT_TRUE(fs::is_fifo(dir.path() / "FIFO.BBS"));
        EXPECT_TRUE(fs::is_symlink(dir.path() / "LINKED.BBS"));
    }
}

// Every link of a bulletin shows the new text: it is rewritten in place,
// under its own lock as the turn.
TEST(FileLocks, ABulletinWithASecondLinkIsRewrittenInPlace) {
    test::TempDir dir;
    dir.write("BULL.BBS", "OLD TEXT, LONGER THAN THE NEW\r\n");
    fs::create_hard_link(dir.path() / "BULL.BBS", dir.path() / "BOARD.BBS");
    Table a(dir), b(dir);
    int file = a.files.open_replacement("BULL.BBS");
    EXPECT_EQ(b.code_of([&] { b.files.open_replacement("BULL.BBS"); }), code::kPermissionDenied);
    a.files.write_text_line(file, "NEW");
    a.files.close_file(file);
    EXPECT_EQ(dir.read("BOARD.BBS"), "NEW\r\n");
    EXPECT_TRUE(fs::equivalent(dir.path() / "BULL.BBS", dir.path() / "BOARD.BBS"));
    EXPECT_EQ(entries(dir), 2u);
}

}  // namespace
}  // namespace kypran
