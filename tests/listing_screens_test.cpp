// Every screen of the listing application on the local console: rows,
// columns, texts and colours; and the listing view's bytes to the caller.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "tests/harness.h"

namespace kypran {
namespace {

constexpr int kBlue = 9, kGreen = 10, kCyan = 11, kRed = 12, kMagenta = 13, kYellow = 14,
              kWhite = 15;  // the light colours' local foregrounds
// The rows below these are not compared; row 24 holds the local status bar, whose text changes
// with the call.
constexpr int kWindowRows = 23;
const std::string kVersion = "2.1  beta";

std::string sp(std::size_t n) {
    return std::string(n, ' ');
}

// A piece of text in one colour. Spaces count as well: the colour of each of their cells is
// compared.
struct Seg {
    std::string text;
    int fg;
};
// Screen row -> its segments from column 1; rows not listed are blank.
using Picture = std::map<int, std::vector<Seg>>;

// Compares rows 1 to 23 with the picture. Rows in neither the picture nor skip must be blank, so
// leftovers of an earlier screen fail the test. Only foreground colours are compared.
void expect_picture(const Screen& s, const Picture& picture, const std::set<int>& skip = {}) {
    for (int row = 1; row <= kWindowRows; ++row) {
        if (skip.count(row) != 0) continue;
        SCOPED_TRACE("row " + std::to_string(row));
        auto it = picture.find(row);
        std::string want;
        if (it != picture.end()) {
            for (const Seg& seg : it->second) {
                want += seg.text;
            }
        }
        // Pads the row to full width, so anything standing to the right of the last segment is an
        // error. A picture row must not be wider than the screen, because the colour loop below
        // walks its whole text.
        want.resize(Screen::kColumns, ' ');
        EXPECT_EQ(s.row_text(row), want);
        // A blank row has no colours to compare; the same goes for the padding after the last
        // segment.
        if (it == picture.end()) continue;
        int column = 1;
        for (const Seg& seg : it->second) {
            for (std::size_t i = 0; i < seg.text.size(); ++i, ++column) {
                EXPECT_EQ(s.cell(row, column).fg, seg.fg) << "column " << column;
            }
        }
    }
}

const std::vector<Seg> kContinue = {
    {"Press [", kWhite}, {"ENTER", kGreen}, {"] to continue...", kWhite}};

// A local door run from its title screen. At each wait for input the screen
// is kept and the next answer typed; the last answer must end the door.
std::vector<Screen> run_local(test::Run& run, const std::vector<std::string>& answers) {
    // The result has one screen more than there are answers: seen[i] is the screen on which
    // answers[i] was typed, and the last one is what stands after the door has ended.
    std::vector<Screen> seen;
    for (const std::string& a : answers) {
        run.sim->script.at_idle.push_back([&run, &seen, a] {
            seen.push_back(run.screen());
            // An answer without a return leaves the door waiting in the same question, so the next
            // callback sees the text half entered.
            run.sim->type_local(a);
        });
    }
    run.start();
    seen.push_back(run.screen());
    EXPECT_EQ(run.door->ended_by, ExitKind::Normal);
    return seen;
}

// Leading spaces and length of the text on a row.
std::pair<std::size_t, std::size_t> text_span(const Screen& s, int row) {
    // The first number counts the spaces, so the text starts at that number plus one as a column.
    // A blank row gives two zeros, and callers must check the length first.
    std::string t = s.row_text(row);
    std::size_t first = t.find_first_not_of(' ');
    if (first == std::string::npos) return {0, 0};
    return {first, t.find_last_not_of(' ') + 1 - first};
}

// The menu as it waits, before an answer is echoed. The three spaces that end row 14 are listed to
// have their colour checked, since padding would only check the text.
const Picture kMenu = {
    {4, {{sp(30) + "VANDREL ", kYellow}}},
    {5, {{sp(37) + "v ", kGreen}, {kVersion, kRed}}},
    {8, {{sp(41) + "View", kRed}}},
    {9, {{sp(41) + "Add", kBlue}}},
    {10, {{sp(41) + "Quit", kGreen}}},
    {14,
     {{sp(29) + "COMMAND ", kMagenta},
      {" = ", kYellow},
      {" [ ", kWhite},
      {" V,", kRed},
      {" A,", kBlue},
      {" Q ", kGreen},
      {" ]", kWhite},
      {"   ", kMagenta}}},
};

TEST(ListingScreens, TitleMenuAddQuestionAndGoodbye) {
    test::Run run;
    // The six screens are title, credits, menu, add question, menu again and goodbye.
    auto seen = run_local(run, {"\r", "\r", "A\r", "N\r", "Q\r"});
    ASSERT_EQ(seen.size(), 6u);
    {
        SCOPED_TRACE("title");
        expect_picture(seen[0], {
                                    {7, {{sp(38) + "WELCOME", kGreen}}},
                                    {9, {{sp(40) + "TO!", kMagenta}}},
                                    {11, {{sp(28) + "VANDREL", kYellow}}},
                                    {12, {{sp(35) + "v ", kRed}, {kVersion, kBlue}}},
                                    {18, kContinue},
                                });
    }
    {
        SCOPED_TRACE("menu");
        expect_picture(seen[2], kMenu);
        // After the N the menu must look exactly like the first one, with nothing left from the
        // question.
        expect_picture(seen[4], kMenu);
    }
    {
        SCOPED_TRACE("add question");
        expect_picture(
            seen[3],
            {
                {6, {{sp(25) + "DO YOU WANT TO ADD A BBS LISITNG ", kYellow}, {" ? ", kRed}}},
                {9, {{sp(40) + "Yes", kMagenta}}},
                {10, {{sp(40) + "No ", kRed}}},
                {12,
                 {{sp(32) + "COMMAND  ", kWhite},
                  {" = ", kYellow},
                  {" [ ", kGreen},
                  {"Y ", kMagenta},
                  {"/", kYellow},
                  {" N", kRed},
                  {" ] ", kGreen},
                  {"  ", kGreen}}},  // the prompt of the read
            });
    }
    {
        SCOPED_TRACE("goodbye");
        const Screen& bye = seen[5];
        // The skipped rows are the three credit lines, checked by position and colour below, and
        // the rows from 16 on, where the door's farewell goes.
        expect_picture(bye,
                       {
                           {4, {{sp(34) + "THANKS FOR USING ", kBlue}}},
                           {6, {{sp(28) + "VANDREL", kWhite}}},
                           {8, {{sp(35) + "v ", kCyan}, {kVersion, kRed}}},
                       },
                       {11, 12, 13, 16, 17, 18, 19, 20, 21, 22, 23});
        // Three credit lines with their middles near column 42.
        const int colours[] = {kMagenta, -1, kWhite};
        for (int row = 11; row <= 13; ++row) {
            SCOPED_TRACE("credit row " + std::to_string(row));
            auto [lead, length] = text_span(bye, row);
            ASSERT_GT(length, 0u);
            // The middle of the first and last column. With 34 leading spaces and 16 characters
            // the text covers columns 35 to 50 and its middle is 42.5, within the tolerance of 1.
            double middle = static_cast<double>(lead) + 1 + (static_cast<double>(length) - 1) / 2;
            EXPECT_NEAR(middle, 42, 1);
            int first = static_cast<int>(lead) + 1, last = first + static_cast<int>(length) - 1;
            // The -1 marks the line in two colours, which is left to the code after the continue.
            if (colours[row - 11] > 0) {
                for (int c = first; c <= last; ++c) {
                    EXPECT_EQ(bye.cell(row, c).fg, colours[row - 11]);
                }
                continue;
            }
            // The second line in two parts: Yellow, then LightGreen.
            int c = first;
            // Stops at the first cell that is not Yellow. The two checks that follow make sure
            // both parts have at least one character.
            while (c <= last && bye.cell(row, c).fg == kYellow)
                ++c;
            EXPECT_GT(c, first);
            EXPECT_LE(c, last);
            for (; c <= last; ++c) {
                EXPECT_EQ(bye.cell(row, c).fg, kGreen);
            }
        }
        EXPECT_EQ(bye.row_text(14), sp(80));
        EXPECT_EQ(bye.row_text(15), sp(80));
        // The door's farewell comes only after the whole goodbye screen.
        EXPECT_EQ(bye.row_text(17).find("Closing Door and Returning to Your Computer"), 2u);
    }
}

TEST(ListingScreens, CreditsAreCentredInTheirColours) {
    test::Run run;
    auto seen = run_local(run, {"\r", "\r", "Q\r"});
    const Screen& credits = seen[1];
    const std::map<int, int> rows = {{5, kBlue},     {6, kMagenta}, {7, kWhite},   {9, kGreen},
                                     {11, kMagenta}, {13, kWhite},  {14, kYellow}, {15, kRed}};
    // Stops short of the continue prompt in row 18, which the picture at the end checks.
    for (int row = 1; row <= 17; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        auto [lead, length] = text_span(credits, row);
        auto it = rows.find(row);
        if (it == rows.end()) {
            EXPECT_EQ(length, 0u);
            continue;
        }
        ASSERT_GT(length, 0u);
        EXPECT_LE(length, 40u);
        // Centring with integer division: 10 characters get 36 leading spaces and cover columns 37
        // to 46, while 9 characters get 37 and cover 38 to 46. With the limit of 40 characters the
        // text never starts left of column 22.
        EXPECT_EQ(lead, 41 - length / 2);
        for (std::size_t c = lead + 1; c <= lead + length; ++c) {
            EXPECT_EQ(credits.cell(row, static_cast<int>(c)).fg, it->second);
        }
    }
    // Only the rows checked above are skipped, so this also proves the rest of the window blank.
    expect_picture(credits, {{18, kContinue}}, {5, 6, 7, 9, 11, 13, 14, 15});
}

// --- the listing view ---

const std::string kFirst = "OLD BOARD                NEW YORK   NY212555-123401-02-1990";
// Each field is filled to its last character, with no space between neighbours, so a field cut at
// the wrong offset shows up in the next column.
const std::string kSecond = "ABCDEFGHIJKLMNOPQRSTUVWXYSAN FRANCISCAabc555-abcd03-14-1992";

// Cuts a stored record at its fixed offsets: name 25, city 11, state 2, area code 3, number 8,
// date 10. With the separators the row is exactly 80 columns wide, so a changed width or separator
// moves everything to its right.
std::vector<Seg> view_row(const std::string& r) {
    return {
        {"|  ", kWhite}, {r.substr(0, 25), kRed},     {" | ", kWhite},  {r.substr(25, 11), kGreen},
        {" | ", kWhite}, {r.substr(36, 2), kMagenta}, {" | ", kWhite},  {r.substr(38, 3), kBlue},
        {"-", kMagenta}, {r.substr(41, 8), kYellow},  {" |  ", kWhite}, {r.substr(49, 10), kWhite},
        {"   |", kWhite}};
}

// The header takes rows 3 to 7, so the first record stands in row 8. The heads in row 6 add up to
// 80 columns.
Picture view_header() {
    return {
        {3, {{sp(29) + "VANDREL ", kGreen}}},
        {4, {{sp(36) + "v  ", kWhite}, {kVersion, kMagenta}}},
        {5, {{std::string(80, '-'), kBlue}}},
        {6,
         {{"         BBS NAME     ", kWhite},
          {"             CITY ", kBlue},
          {"     ST      ", kYellow},
          {"NUMBER", kRed},
          {"      DATE  POSTED   ", kWhite}}},
        {7, {{std::string(80, '-'), kGreen}}},
    };
}

// The footer from the given row: rule, credits box, rule, empty line, prompt.
void add_footer(Picture& p, int row) {
    // The credits box in the next row is left out of the picture. The caller has to skip that row
    // in expect_picture and check it with expect_credits_box.
    p[row] = {{std::string(80, '-'), kYellow}};
    p[row + 2] = {{std::string(80, '-'), kBlue}};
    p[row + 4] = kContinue;
}

// The box is four parts that together fill the 80 columns. The wording is left open; each part
// must hold some text, be centred in its width and have one colour throughout.
void expect_credits_box(const Screen& s, int row) {
    const int widths[] = {24, 16, 16, 24};
    const int colours[] = {kWhite, kCyan, kMagenta, kGreen};
    std::string text = s.row_text(row);
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("credits box part " + std::to_string(i + 1));
        std::string part = text.substr(at, static_cast<std::size_t>(widths[i]));
        std::size_t first = part.find_first_not_of(' ');
        ASSERT_NE(first, std::string::npos);
        std::size_t right = part.size() - 1 - part.find_last_not_of(' ');
        // The spaces on both sides may differ by one, as 7 characters in 24 columns leave 8 and 9.
        // The larger is put first because the values are unsigned and a negative difference would
        // wrap round.
        EXPECT_LE(first > right ? first - right : right - first, 1u) << part;
        for (int c = 0; c < widths[i]; ++c) {
            EXPECT_EQ(s.cell(row, static_cast<int>(at) + c + 1).fg, colours[i]);
        }
        at += static_cast<std::size_t>(widths[i]);
    }
}

TEST(ListingView, RowsStandInTheirColumnsAndColours) {
    test::Run run;
    // A trailing partial record is not shown.
    run.dir.write("BBS.DAT", kFirst + kSecond + "PARTIAL");
    // The third answer opens the view, so seen[3] is the listing at its continue prompt.
    auto seen = run_local(run, {"\r", "\r", "V\r", "\r", "Q\r"});
    Picture p = view_header();
    p[8] = view_row(kFirst);
    p[9] = view_row(kSecond);
    add_footer(p, 10);
    // Two records in rows 8 and 9 put the footer at row 10 and the credits box at row 11, which is
    // skipped here and checked next.
    expect_picture(seen[3], p, {11});
    expect_credits_box(seen[3], 11);
    // Two records and the 7 stray bytes: viewing neither trims nor completes the partial record.
    EXPECT_EQ(run.dir.read("BBS.DAT").size(), 2 * 59 + 7u);
}

TEST(ListingView, AnEmptyDatabaseShowsTheFooterRightAfterTheHeader) {
    test::Run run;
    auto seen = run_local(run, {"\r", "\r", "V\r", "\r", "Q\r"});
    Picture p = view_header();
    add_footer(p, 8);
    expect_picture(seen[3], p, {9});
    // The run started without a database, so opening the view is enough to create the file, still
    // empty.
    EXPECT_TRUE(run.dir.exists("BBS.DAT"));
    EXPECT_EQ(run.dir.read("BBS.DAT"), "");
}

TEST(ListingView, PausesAfterAPageAndRunsOnAfterNonstop) {
    test::Run run;
    std::string db;
    for (int i = 1; i <= 40; ++i) {
        std::string name = "BOARD " + std::to_string(i);
        // The name is padded to 25 characters, so each record has the 59 bytes the view expects.
        db += name + sp(25 - name.size()) + "CITY       ST303555-123401-02-1990";
    }
    run.dir.write("BBS.DAT", db);
    // One N answers the only pause and the return after it is for the continue prompt. A second
    // pause would take that return, and seen[4] would not be the end of the list.
    auto seen = run_local(run, {"\r", "\r", "V\r", "N\r", "\r", "Q\r"});
    // The menu's answer, the header and the status bar's line take 9 lines of
    // the local page of 21.
    const Screen& pause = seen[3];
    // Twelve lines are left for records: they start in row 8, so BOARD 12 stands in row 19.
    EXPECT_EQ(pause.row_text(19).substr(0, 12), "|  BOARD 12 ");
    EXPECT_EQ(pause.row_text(20), sp(80));
    EXPECT_EQ(pause.row_text(21).substr(0, 40), "Press  [ENTER] to continue, [N]onstop ? ");
    // Nonstop: no second pause before the continue prompt.
    const Screen& end = seen[4];
    // The list has scrolled until its end fits: the last record in row 18, the footer from row 19
    // and its prompt four rows further down, in row 23.
    EXPECT_EQ(end.row_text(18).substr(0, 12), "|  BOARD 40 ");
    EXPECT_EQ(end.row_text(23).substr(0, 28), "Press [ENTER] to continue...");
}

TEST(ListingView, TheCallerGetsTheSameRowsWithColourSequences) {
    auto run = std::make_unique<test::Run>("DOOR.CFG");
    run->dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    run->dir.write("DOOR.SYS", test::door_sys());
    run->dir.write("BBS.DAT", kSecond);
    run->sim->caller_types("\r\rV\r\rQ\r");
    run->start();
    ASSERT_EQ(run->door->ended_by, ExitKind::Normal);
    const std::string& sent = run->sim->record.sent;
    auto c = [](const char* literal) { return "\x1b" + std::string(literal); };
    const std::string white = c("[1;37;40m");
    // The heads fill 80 columns and get no line end before their rule.
    std::string heads = white + "         BBS NAME     " + c("[1;34;40m") + "             CITY " +
                        c("[1;33;40m") + "     ST      " + c("[1;31;40m") + "NUMBER" + white +
                        "      DATE  POSTED   " + c("[1;32;40m") + std::string(80, '-') + "\r\n";
    // Each piece brings its own colour sequence, even when the colour stays the same: the date is
    // White between two White separators and the sequence is still sent.
    std::string row = white + "|  " + c("[1;31;40m") + "ABCDEFGHIJKLMNOPQRSTUVWXY" + white + " | " +
                      c("[1;32;40m") + "SAN FRANCIS" + white + " | " + c("[1;35;40m") + "CA" +
                      white + " | " + c("[1;34;40m") + "abc" + c("[1;35;40m") + "-" +
                      c("[1;33;40m") + "555-abcd" + white + " |  " + white + "03-14-1992" + white +
                      "   |\r\n";
    std::string footer = c("[1;33;40m") + std::string(80, '-') + "\r\n";
    // Searched as one string, so the header, the row and the footer must follow each other with no
    // byte between them.
    EXPECT_NE(sent.find(heads + row + footer), std::string::npos);
}

// --- the add-listing dialogue ---

TEST(ListingScreens, InputScreenGuidesStandAboveTheAnswers) {
    test::Run run;
    // The phone number is typed without its return, so seen[9] still shows the input screen with
    // all five answers. The lone return then leads to the confirmation in seen[10], and N to
    // seen[11].
    auto seen = run_local(run, {"\r", "\r", "A\r", "Y\r", "my board\r", "denver\r", "co\r", "303\r",
                                "555-1234", "\r", "N\r", "\r", "Q\r"});
    const Screen& input = seen[9];
    std::string rule(79, '-');
    expect_picture(input,
                   {
                       {2, {{rule, kBlue}}},
                       {3, {{sp(26) + "VANDREL INFO", kRed}}},
                       {4, {{rule, kBlue}}},
                       {6, {{sp(30) + "[" + std::string(25, '-') + "]", kRed}}},
                       {7, {{" WHAT IS THE NAME OF THE BBS?  ", kWhite}, {"my board", kWhite}}},
                       {9, {{sp(26) + "[" + std::string(11, '-') + "]", kYellow}}},
                       {10, {{" WHAT CITY IS THE BBS IN?  ", kGreen}, {"denver", kGreen}}},
                       {12, {{sp(13) + "[--]", kWhite}}},
                       {13, {{" WHAT STATE?  ", kCyan}, {"co", kCyan}}},
                       {15, {{sp(24) + "[***]", kBlue}}},
                       {16, {{" WHAT IS THE AREA CODE?  ", kRed}, {"303", kRed}}},
                       {18, {{sp(27) + "[***-****]", kMagenta}}},
                       {19, {{" WHAT IS THE PHONE NUMBER?  ", kYellow}, {"555-1234", kYellow}}},
                   });
    // The first answer character stands right under the first character inside the brackets.
    for (int row : {7, 10, 13, 16, 19}) {
        std::string guide = input.row_text(row - 1);
        std::string question = input.row_text(row);
        // The question has single spaces between its words, so the first double space after the
        // leading one is the gap before the answer. In row 7 the answer starts at index 31 and the
        // bracket above stands at index 30.
        std::size_t answer = question.find("  ", 1) + 2;
        EXPECT_EQ(guide.find('[') + 1, answer) << "row " << row;
    }

    const Screen& confirm = seen[10];
    auto value = [](const std::string& label, const std::string& v) {
        return std::vector<Seg>{{label, kGreen}, {v, kWhite}};
    };
    // The values are the stored forms: upper case and padded, unlike the echo on the input screen,
    // which kept the lower case as typed.
    expect_picture(confirm, {
                                {3, {{sp(33) + "CONFIRMING DATA! ", kRed}}},
                                {6, {{" THIS IS WHAT YOU WILL HAVE AS THE LISTING :", kYellow}}},
                                {8, value("   BBS NAME: ", "MY BOARD" + sp(17))},
                                {9, value("       CITY: ", "DENVER" + sp(5))},
                                {10, value("      STATE: ", "CO")},
                                {11, value("   AREACODE: ", "303")},
                                {12, value("PHONENUMBER: ", "555-1234")},
                                {15,
                                 {{" IS THIS THE INFORMATION YOU WANT LISTED ? ", kMagenta},
                                  {" [", kBlue},
                                  {" Y ", kGreen},
                                  {"/", kYellow},
                                  {" N ", kMagenta},
                                  {"] ", kBlue}}},
                            });

    // Rejected: the confirmation scrolls on, the message and the prompt follow it.
    const Screen& rejected = seen[11];
    // The row depends on how far the screen has scrolled, so the question is looked up by the
    // start of its text and the rows below are counted from there.
    int row = 1;
    while (row <= kWindowRows && rejected.row_text(row).rfind(" IS THIS", 0) != 0)
        ++row;
    // Covers a failed search too: the loop then ends at row 24, past the window.
    ASSERT_LE(row + 5, kWindowRows);
    // The question and its bracketed choices take 54 columns, so the answer is in column 55, at
    // index 54.
    EXPECT_EQ(rejected.row_text(row).substr(54, 1), "N");
    EXPECT_EQ(rejected.cell(row, 55).fg, kRed);  // the answer echoes in LightRed
    expect_picture(rejected,
                   {{row + 3,
                     {{" OK", kGreen},
                      {",", kYellow},
                      {" IT WILL ", kWhite},
                      {"NOT", kRed},
                      {" BE PUT IN THE DATABASE! ", kWhite}}},
                    {row + 5, kContinue}},
                   [&] {
                       // Rows up to the question still hold the scrolled confirmation and are
                       // skipped. Below it the message and the prompt are compared, and the rows
                       // between them must be blank.
                       std::set<int> above;
                       for (int r = 1; r <= row; ++r) {
                           above.insert(r);
                       }
                       return above;
                   }());
}

}  // namespace
}  // namespace kypran
