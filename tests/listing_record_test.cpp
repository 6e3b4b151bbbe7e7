// BBS.DAT: the stored form of each answer, the record count and appending.
#include "listing/listing_record.h"

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace kypran {
namespace {

// The answers as typed, in the order in which the dialogue asks for them.
struct Answers {
    std::string name, city, state, area, phone;
};

// A local door run from the title screen that adds one listing and quits.
std::string keys_adding(const Answers& a) {
    // Two returns pass the title and the credits, A and Y open the dialogue, and after the five
    // answers come the confirming Y, the continue prompt and Q. An answer must not hold a
    // semicolon, which would split it into stacked answers.
    return "\r\rA\rY\r" + a.name + "\r" + a.city + "\r" + a.state + "\r" + a.area + "\r" + a.phone +
           "\rY\r\rQ\r";
}

TEST(ListingRecord, AnswersAreStoredInTheirFittedForms) {
    struct Case {
        const char* what;
        Answers typed;
        std::string stored;  // the first 49 bytes; the date follows
    } cases[] = {
        {"a name of 25 characters is kept whole",
         {"ABCDEFGHIJKLMNOPQRSTUVWXY", "X", "Y", "1", "2"},
         "ABCDEFGHIJKLMNOPQRSTUVWXYX          Y 1  2       "},
        {"a 26th character is cut",
         {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "X", "Y", "1", "2"},
         "ABCDEFGHIJKLMNOPQRSTUVWXYX          Y 1  2       "},
        {"empty answers are spaces", {"", "", "", "", ""}, std::string(49, ' ')},
        {"upper-cased, then cut; area code and number keep their case",
         {"my board", "San Francisco", "nv", "abc", "555-12ab"},
         "MY BOARD                 SAN FRANCISNVabc555-12ab"},
        {"only a-z change case",
         {"`az{@\x82\xe1", "", "", "", "555-12345"},
         "`AZ{@\x82\xe1" + std::string(18, ' ') + std::string(16, ' ') + "555-1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Run run;
        // A fixed clock makes the last ten bytes predictable: 5 January 2024 is stored as
        // 01-05-2024, month first.
        run.sim->set_clock(2024, 1, 5, 10, 0, 0);
        run.sim->type_local(keys_adding(c.typed));
        run.start();
        EXPECT_EQ(run.door->ended_by, ExitKind::Normal);
        EXPECT_EQ(run.dir.read("BBS.DAT"), c.stored + "01-05-2024");
    }
}

TEST(ListingDatabase, CountsWholeRecordsAndAppendsAfterThem) {
    // The record is built directly, without the dialogue. Its lower-case text stays as it is in
    // to_bytes, which pads the fields with spaces but does not change case.
    const ListingRecord added{"new", "city", "st", "303", "555-1234", "01-05-2024"};
    const std::string rec = "new                      city       st303555-123401-05-2024";
    ASSERT_EQ(added.to_bytes(), rec);
    struct Case {
        const char* what;
        std::string before;  // "-" for a missing file
        // Whole records of 59 bytes, rounded down: 58 bytes give 0 and 60 bytes give 1.
        long count;
    } cases[] = {
        {"missing file", "-", 0},
        {"empty file", "", 0},
        {"a partial record only", std::string(58, '\xff'), 0},
        {"one record and one byte", std::string(59, 'a') + std::string(1, '\0'), 1},
        {"two records of any bytes", std::string(59, '\0') + std::string(59, '\x1b'), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Run run;
        test::local_call(run);
        if (c.before != "-") run.dir.write("BBS.DAT", c.before);
        Door& d = *run.door;
        // With a missing file this must still give a usable handle, since the count and the append
        // below work on it.
        int file = database::open(d);
        EXPECT_EQ(database::record_count(d, file), c.count);
        database::append_record(d, file, added);
        EXPECT_EQ(database::record_count(d, file), c.count + 1);
        // Records are numbered from 1, so the one just added has the old count plus one as its
        // number.
        EXPECT_EQ(database::read_record(d, file, c.count + 1).to_bytes(), rec);
        database::close(d, file);
        // The new record starts right after the whole ones and covers a partial one.
        std::string kept = c.before == "-" ? "" : c.before.substr(0, c.count * kRecordLength);
        // For the file of 60 bytes the first 59 are kept and the odd byte is overwritten, which
        // leaves 118. The 58 bytes of a lone partial record vanish under the new one.
        EXPECT_EQ(run.dir.read("BBS.DAT"), kept + rec);
    }
}

TEST(ListingDatabase, FieldsComeBackAtFullWidth) {
    test::Run run;
    test::local_call(run);
    run.dir.write("BBS.DAT", "OLD BOARD                NEW YORK   NY212555-123401-02-1990");
    Door& d = *run.door;
    int file = database::open(d);
    ListingRecord r = database::read_record(d, file, 1);
    database::close(d, file);
    // The padding is part of the value: the name keeps its 25 characters and the city its 11. Code
    // that compares or prints these fields has to expect the trailing spaces.
    EXPECT_EQ(r.board_name, "OLD BOARD                ");
    EXPECT_EQ(r.city, "NEW YORK   ");
    EXPECT_EQ(r.state, "NY");
    EXPECT_EQ(r.area_code, "212");
    EXPECT_EQ(r.phone_number, "555-1234");
    EXPECT_EQ(r.date_posted, "01-02-1990");
}

// Records are read ahead in blocks: a read must still see what the door wrote
// through another handle, and the records of a file that grew since.
TEST(ListingDatabase, ReadsSeeRecordsWrittenSince) {
    test::Run run;
    test::local_call(run);
    auto rec = [](char c) { return std::string(kRecordLength, c); };
    run.dir.write("BBS.DAT", rec('A') + rec('B'));
    Door& d = *run.door;
    // Two handles on one file: the reader may hold a block read ahead while the writer changes the
    // bytes beneath it.
    int reader = database::open(d);
    int writer = database::open(d);
    EXPECT_EQ(database::read_record(d, reader, 1).to_bytes(), rec('A'));
    // This write goes straight to the file layer at offset 0, past the database functions, so the
    // reader's next read of record 1 must not come from what it read before.
    d.platform.files().write_bytes(writer, 0, rec('Z'));
    EXPECT_EQ(database::read_record(d, reader, 1).to_bytes(), rec('Z'));
    EXPECT_EQ(database::read_record(d, reader, 2).to_bytes(), rec('B'));
    // Past the end reads as NUL bytes, until the file grows.
    EXPECT_EQ(database::read_record(d, reader, 3).to_bytes(), std::string(kRecordLength, '\0'));
    // The file holds two whole records here, so the append lands at offset 118 and turns the NUL
    // record 3 into a real one.
    database::append_record(d, writer, ListingRecord::from_bytes(rec('C')));
    EXPECT_EQ(database::read_record(d, reader, 3).to_bytes(), rec('C'));
    // The whole file is replaced while both handles are open. Record 4 starts at offset 177,
    // beyond the end the reader last saw.
    run.dir.write("BBS.DAT", rec('Z') + rec('B') + rec('C') + rec('D'));
    EXPECT_EQ(database::read_record(d, reader, 4).to_bytes(), rec('D'));
    database::close(d, writer);
    database::close(d, reader);
}

}  // namespace
}  // namespace kypran
