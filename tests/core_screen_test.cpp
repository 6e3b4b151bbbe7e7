#include <gtest/gtest.h>

#include <random>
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

// Rows scrolled out unseen are kept rather than drawn: whatever anyone reads
// at any point (cells, rows, cursor, window, colours, generation) is what
// drawing every row shows. A seeded sequence of listing rows, long runs of
// them, texts with form feeds and cursor-lefts, rows over 80 columns,
// colours, locate, tabs and window changes, read at random points.
class KeptRows {
  public:
    explicit KeptRows(unsigned seed) : random_(seed) { plain_.set_keeps_rows(false); }

    void run(int steps) {
        for (int step = 0; step < steps; ++step) {
            const int pick = below(100);
            if (pick < 40) {
                row();
            } else if (pick < 43) {
                for (int n = below(70); n > 0; --n)
                    row();
            } else if (pick < 50) {
                const std::string t = text();
                both([&](Screen& s) { s.write_line(t); });
            } else if (pick < 58) {
                const std::string t = text();
                both([&](Screen& s) { s.write_text(t); });
            } else if (pick < 62) {
                const int fg = below(16), bg = below(16);
                both([&](Screen& s) { s.set_color(fg, bg); });
            } else if (pick < 66) {
                const int r = 1 + below(Screen::kRows), c = 1 + below(Screen::kColumns + 1);
                both([&](Screen& s) { s.locate(r, c); });
            } else if (pick < 69) {
                const int top = 1 + below(Screen::kRows);
                const int bottom = top + below(Screen::kRows + 1 - top);
                both([&](Screen& s) { s.set_text_window(top, bottom); });
            } else if (pick < 70) {
                both([](Screen& s) { s.clear_screen(); });
            } else if (pick < 73) {
                const int column = 1 + below(Screen::kColumns);
                both([&](Screen& s) { s.tab_to(column); });
            } else {
                read();
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
        read_all("at the end");
    }

  private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    char byte() {
        const int pick = below(60);
        if (pick == 0) return kFormFeed;
        if (pick == 1) return kCursorLeft;
        if (pick == 2) return static_cast<char>(1 + below(31));  // glyphs below a space
        if (pick == 3) return static_cast<char>(0x80 + below(128));
        return static_cast<char>('A' + below(26));
    }

    std::string text() {
        std::string t;
        for (int n = below(4) == 0 ? below(100) : below(12); n > 0; --n)
            t.push_back(byte());
        return t;
    }

    // A listing's row: its first piece, then the rest, then its line end; now
    // and then one over 80 columns or with a form feed or cursor-left in it.
    void row() {
        const int pieces = 1 + below(16);
        const int limit = below(8) == 0 ? 120 : Screen::kColumns;
        std::vector<std::string> bytes;
        int size = 0;
        for (int i = 0; i < pieces; ++i) {
            int n = std::min(below(i % 2 == 0 ? 26 : 5), limit - size);
            bytes.emplace_back();
            for (; n > 0; --n, ++size)
                bytes.back().push_back(below(30) == 0 ? byte()
                                                      : static_cast<char>('a' + below(26)));
        }
        std::vector<ScreenText> texts;
        for (const std::string& b : bytes)
            texts.push_back(
                {b, static_cast<std::uint8_t>(below(16)), static_cast<std::uint8_t>(below(16))});
        both([&](Screen& s) {
            s.write_texts(std::span(texts).first(1));
            s.write_texts(std::span(texts).subspan(1));
            s.write_line("");
        });
    }

    template <class Step>
    void both(Step&& step) {
        step(kept_);
        step(plain_);
        ++steps_;
    }

    void read() {
        const int pick = below(5);
        const int r = 1 + below(Screen::kRows);
        const int c = 1 + below(Screen::kColumns);
        if (pick == 0) {
            ASSERT_EQ(kept_.cell(r, c), plain_.cell(r, c)) << "cell " << r << "," << c << where();
        } else if (pick == 1) {
            ASSERT_EQ(kept_.row_text(r), plain_.row_text(r)) << "row " << r << where();
        } else if (pick == 2) {
            ASSERT_EQ(kept_.generation(), plain_.generation()) << where();
            ASSERT_EQ(kept_.cursor_row(), plain_.cursor_row()) << where();
            ASSERT_EQ(kept_.cursor_column(), plain_.cursor_column()) << where();
        } else {
            read_all("");
        }
    }

    void read_all(const char* what) {
        ASSERT_TRUE(same_screen(kept_, plain_)) << what << where();
        ASSERT_EQ(kept_.generation(), plain_.generation()) << what << where();
        ASSERT_EQ(kept_.window_top(), plain_.window_top()) << where();
        ASSERT_EQ(kept_.window_bottom(), plain_.window_bottom()) << where();
        ASSERT_EQ(kept_.cursor_visible(), plain_.cursor_visible()) << where();
    }

    std::string where() const { return " after step " + std::to_string(steps_); }

    std::mt19937 random_;
    Screen kept_;
    Screen plain_;
    int steps_ = 0;
};

TEST(Screen, KeptRowsReadAsEveryRowDrawn) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        KeptRows(seed).run(3000);
        if (HasFatalFailure()) return;
    }
}

// The rows a listing writes on the window's bottom row: the ones scrolled out
// are gone, the ones still in the window read in their colours, and every row
// is a change a renderer sees.
TEST(Screen, AListingScrollsItsRowsThroughTheWindow) {
    Screen s;
    s.set_text_window(1, 3);
    s.locate(25, 1);
    s.write_text("status");
    s.locate(3, 1);
    s.write_line("");
    std::uint64_t seen = s.generation();
    for (int n = 1; n <= 100; ++n) {
        const std::string number = std::to_string(n);
        const std::string dots(80 - 2 - number.size(), '.');
        const ScreenText first{"| ", 15, 1};
        const ScreenText rest[] = {{number, 12, 0}, {dots, 14, 0}};
        s.write_texts(std::span(&first, 1));
        s.write_texts(rest);
        s.write_line("");
        EXPECT_NE(s.generation(), seen);
        seen = s.generation();
    }
    EXPECT_EQ(s.row_text(1).substr(0, 5), "| 99.");
    EXPECT_EQ(s.row_text(2).substr(0, 6), "| 100.");
    EXPECT_EQ(s.row_text(3), std::string(80, ' '));
    EXPECT_EQ(s.cell(2, 3).fg, 12);
    EXPECT_EQ(s.cell(2, 1).bg, 1);
    EXPECT_EQ(s.cell(2, 80).fg, 14);
    EXPECT_EQ(s.cell(3, 1).fg, 14);  // blanked in the colours of the last line end
    EXPECT_EQ(s.row_text(25).substr(0, 6), "status");
    EXPECT_EQ(s.cursor_row(), 3);
    EXPECT_EQ(s.cursor_column(), 1);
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
