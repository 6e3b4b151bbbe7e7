// Viewing and generating the bulletins from an arbitrary BBS.DAT: the input is
// the file. A LOCAL call views the list, answering Nonstop at a pause, adds
// one listing and quits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "listing/listing_record.h"

namespace kypran::fuzz {
namespace {

// Given out in order, one for each idle wait that is not at the pause prompt, so a prompt added to
// the door's dialogue or taken from it shifts every answer after it.
const std::vector<std::string> kAnswers = {
    "\r",        "\r",   "V\r",   "\r",         "A\r", "Y\r", "Night Owl\r",
    "Boulder\r", "co\r", "303\r", "555-0199\r", "Y\r", "\r",  "Q\r"};

// Answers each wait: N at the view's pause prompt, else the next answer.
void answer_prompts(test::Run& run, std::size_t& next) {
    // The callback holds run and next by reference and pushes its own successor after answering,
    // so both must outlive the whole call.
    run.sim->script.at_idle.push_back([&run, &next] {
        const Screen& screen = run.screen();
        // The pause is recognised by the text in the cursor's row. Its N is not taken from
        // kAnswers, so next stays where it is.
        if (screen.row_text(screen.cursor_row()).find("onstop ?") != std::string::npos) {
            run.sim->type_local("N\r");
        } else if (next < kAnswers.size()) {
            run.sim->type_local(kAnswers[next++]);
        } else {
            // With the answers used up no successor is pushed, and nothing more is typed.
            return;
        }
        answer_prompts(run, next);
    });
}

// Lines ended by CR LF from the front of text, which must hold them.
std::size_t skip_lines(const std::string& text, std::size_t from, int count) {
    // Returns the offset just past the last line skipped: for "a\r\nb\r\n" and a count of 2, from
    // goes 0, 3, 6, which is the text's size.
    for (int i = 0; i < count; ++i) {
        std::size_t end = text.find("\r\n", from);
        require(end != std::string::npos, "bulletin cut short");
        from = end + 2;
    }
    return from;
}

// Where each field of a record stands in a plain bulletin line: line column,
// record offset, width. The columns between them are spaces.
struct Field {
    std::size_t column, offset, width;
};
// The offsets run on without a gap while the columns leave some; the last field ends at 69 + 10 =
// 79, the full line.
constexpr Field kPlainFields[] = {{0, 0, 25},  {28, 25, 11}, {43, 36, 2},
                                  {50, 38, 3}, {56, 41, 8},  {69, 49, 10}};
// Both widths leave out the CR LF, hence the + 2 wherever a line is stepped over.
constexpr std::size_t kPlainLine = 79;
constexpr std::size_t kAnsiLine = 127;

void check_plain_bulletin(const std::string& bulletin, const std::string& database) {
    long count = static_cast<long>(database.size() / kRecordLength);
    std::size_t rows = skip_lines(bulletin, 0, 8);
    // Byte 27 is looked for in the head and the tail but not in the record lines, whose fields
    // come from the input and may hold it.
    require(bulletin.substr(0, rows).find('\x1b') == std::string::npos,
            "byte 27 in the plain bulletin's head");
    std::size_t at = rows;
    for (long n = 0; n < count; ++n, at += kPlainLine + 2) {
        require(at + kPlainLine + 2 <= bulletin.size(), "plain bulletin lacks record lines");
        std::string line = bulletin.substr(at, kPlainLine);
        // The line end is expected at a fixed place, not searched for, since a field may itself
        // hold CR LF.
        require(bulletin.compare(at + kPlainLine, 2, "\r\n") == 0,
                "plain record line " + std::to_string(n + 1) + " is not 79 characters");
        // Starting from all spaces makes the comparison cover the gaps between the fields too.
        std::string expected(kPlainLine, ' ');
        for (const Field& f : kPlainFields) {
            expected.replace(f.column, f.width,
                             database.substr(n * kRecordLength + f.offset, f.width));
        }
        require(line == expected, "plain record line " + std::to_string(n + 1) + " differs");
    }
    std::string tail = bulletin.substr(at);
    // Equality means that nothing follows the fourth CR LF.
    require(skip_lines(tail, 0, 4) == tail.size(), "plain bulletin's tail is not four lines");
    require(tail.find('\x1b') == std::string::npos, "byte 27 in the plain bulletin's tail");
}

// Checks the layout alone: 8 head lines, count lines of 127 bytes and 4 tail lines. The fields'
// contents are compared in the plain bulletin.
void check_ansi_bulletin(const std::string& bulletin, long count) {
    std::size_t at = skip_lines(bulletin, 0, 8);
    for (long n = 0; n < count; ++n, at += kAnsiLine + 2) {
        require(at + kAnsiLine + 2 <= bulletin.size() &&
                    bulletin.compare(at + kAnsiLine, 2, "\r\n") == 0,
                "ANSI record line " + std::to_string(n + 1) + " is not 127 bytes");
    }
    std::string tail = bulletin.substr(at);
    require(skip_lines(tail, 0, 4) == tail.size(), "ANSI bulletin's tail is not four lines");
}

}  // namespace
}  // namespace kypran::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kypran;
    using fuzz::require;
    std::string old(fuzz::as_text(data, size));
    // The division drops an incomplete record at the end. For an input of two and a half records
    // this is 2, and the file must hold exactly 3 after the call: the new listing takes the place
    // of the half.
    std::size_t old_count = old.size() / kRecordLength;

    test::Run run("LOCAL");
    // 14 answers and 2 more make 16 waits; the N at a pause uses up a wait but no answer.
    fuzz::bound_waits(run, static_cast<long>(fuzz::kAnswers.size()) + 2);
    run.dir.write(std::string(kDatabaseName), old);
    std::size_t next = 0;
    fuzz::answer_prompts(run, next);
    fuzz::run_to_end(run);
    require(run.door->ended_by == ExitKind::Normal, "the call did not end at the goodbye");

    std::string database = run.dir.read(std::string(kDatabaseName));
    require(database.size() == kRecordLength * (old_count + 1),
            "BBS.DAT is " + std::to_string(database.size()) + " bytes after one listing on " +
                std::to_string(old_count));
    // Compares whole old records and leaves out the incomplete end, which need not survive.
    require(database.compare(0, old_count * kRecordLength, old, 0, old_count * kRecordLength) == 0,
            "a stored listing changed");
    fuzz::check_plain_bulletin(run.dir.read("BULL#1.BBS"), database);
    fuzz::check_ansi_bulletin(run.dir.read("BULL#1.SCR"), static_cast<long>(old_count + 1));
    return 0;
}
