#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/screen.h"

namespace kypran {
namespace {

// Both screens alike: cursor, colours and every cell.
::testing::AssertionResult same_screen(const Screen& a, const Screen& b) {
    if (a.cursor_row() != b.cursor_row() || a.cursor_column() != b.cursor_column())
        return ::testing::AssertionFailure()
               << "cursor " << a.cursor_row() << "," << a.cursor_column() << " vs "
               << b.cursor_row() << "," << b.cursor_column();
    if (a.foreground() != b.foreground() || a.background() != b.background())
        return ::testing::AssertionFailure() << "colours differ";
    for (int r = 1; r <= Screen::kRows; ++r) {
        for (int c = 1; c <= Screen::kColumns; ++c) {
            if (!(a.cell(r, c) == b.cell(r, c)))
                return ::testing::AssertionFailure() << "cell " << r << "," << c;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(Screen, EightyCharacterLineAndLineEndTakeOneRow) {
    Screen s;
    s.write_line(std::string(80, 'x'));
    EXPECT_EQ(s.cursor_row(), 2);
    EXPECT_EQ(s.cursor_column(), 1);
    s.write_text(std::string(80, 'y'));
    EXPECT_EQ(s.cursor_row(), 2);
    EXPECT_EQ(s.cursor_column(), 81);  // wrap still pending
    s.write_text("z");
    EXPECT_EQ(s.cursor_row(), 3);
    EXPECT_EQ(s.cell(3, 1).ch, 'z');
}

TEST(Screen, ScrollsOnlyInsideTheWindow) {
    Screen s;
    s.locate(25, 1);
    s.write_text("bar");
    s.set_text_window(1, 3);
    s.write_line("one");
    s.write_line("two");
    s.write_line("three");
    s.write_line("four");  // each line end on row 3 scrolls rows 1-3
    EXPECT_EQ(s.row_text(1).substr(0, 5), "three");
    EXPECT_EQ(s.row_text(2).substr(0, 5), "four ");
    EXPECT_EQ(s.row_text(3).substr(0, 4), "    ");
    EXPECT_EQ(s.cursor_row(), 3);
    EXPECT_EQ(s.row_text(25).substr(0, 3), "bar");
}

TEST(Screen, LastCellOfTheScreenDoesNotScroll) {
    Screen s;
    s.locate(1, 1);
    s.write_text("top");
    s.locate(25, 80);
    s.write_text("!");
    EXPECT_EQ(s.cell(25, 80).ch, '!');
    EXPECT_EQ(s.row_text(1).substr(0, 3), "top");
}

TEST(Screen, FormFeedClearsTheWindowAndCursorLeftDoesNotErase) {
    Screen s;
    s.locate(25, 1);
    s.write_text("status");
    s.set_text_window(1, 23);
    s.write_text(
        "hello\x0c"
        "ab\x1d"
        "c");
    EXPECT_EQ(s.row_text(1).substr(0, 6), "ac    ");
    EXPECT_EQ(s.row_text(25).substr(0, 6), "status");
    // Erase of a character in column 80: left, blank, left.
    s.locate(5, 80);
    s.write_text("q\x1d \x1d");
    EXPECT_EQ(s.cell(5, 80).ch, ' ');
    EXPECT_EQ(s.cursor_column(), 80);
}

// A text is written in runs: any text, with a form feed or a cursor-left
// anywhere, from any column, leaves the screen as writing its bytes one by
// one does.
TEST(Screen, ATextAndItsBytesOneByOneWriteAlike) {
    for (int column : {1, 60, 75}) {
        for (std::size_t size = 1; size <= 19; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                for (char special : {kFormFeed, kCursorLeft, 'z'}) {
                    std::string text(size, 'a');
                    for (std::size_t i = 0; i < size; ++i)
                        text[i] = static_cast<char>('a' + i);
                    text[at] = special;
                    Screen whole, bytewise;
                    for (Screen* s : {&whole, &bytewise}) {
                        s->write_line("above");
                        s->locate(2, column);
                        s->set_color(14, 1);
                    }
                    whole.write_text(text);
                    for (char c : text)
                        bytewise.write_text(std::string_view(&c, 1));
                    ASSERT_TRUE(same_screen(whole, bytewise))
                        << column << " " << size << " " << at << " " << int(special);
                }
            }
        }
    }
}

// Texts in their colours (a listing's row) leave the screen as set_color and
// write_text of each in turn do: in the row or past its end, from a pending
// wrap, with a form feed or a cursor-left in any of them.
TEST(Screen, TextsWriteAsEachInItsColourInTurn) {
    for (int column : {1, 40, 75, 81}) {
        for (std::size_t size : {3, 12, 30}) {
            for (std::size_t at = 0; at <= 3 * size; ++at) {
                for (char special : {kFormFeed, kCursorLeft}) {
                    std::string text(3 * size, 'a');
                    for (std::size_t i = 0; i < text.size(); ++i)
                        text[i] = static_cast<char>('a' + i % 26);
                    if (at < text.size()) text[at] = special;
                    const std::string_view all = text;
                    const ScreenText texts[] = {{all.substr(0, size), 12, 0},
                                                {all.substr(size, size), 14, 1},
                                                {all.substr(2 * size), 15, 3}};
                    Screen together, in_turn;
                    for (Screen* s : {&together, &in_turn}) {
                        s->write_line("above");
                        s->locate(2, column);
                    }
                    together.write_texts(texts);
                    for (const ScreenText& t : texts) {
                        in_turn.set_color(t.foreground, t.background);
                        in_turn.write_text(t.text);
                    }
                    ASSERT_TRUE(same_screen(together, in_turn))
                        << column << " " << size << " " << at << " " << int(special);
                }
            }
        }
    }
}

TEST(Screen, TabWritesSpacesInTheCurrentColours) {
    Screen s;
    s.set_color(1, 15);
    s.write_text("ab");
    s.tab_to(8);
    EXPECT_EQ(s.cursor_column(), 8);
    EXPECT_EQ(s.cell(1, 5).bg, 15);
    EXPECT_EQ(s.cell(1, 5).ch, ' ');
}

}  // namespace
}  // namespace kypran
