// The local console as the door sees it: 25 rows of 80 cells, a cursor, a
// text window and the current colours. Pure data, no I/O: the Linux platform
// draws it on the SysOp's terminal, the simulated platform lets tests read it.
//
// A long listing scrolls most of its rows out of the window before anybody
// looks, so a row written on the freshly scrolled bottom row of the window
// and ended there is kept (its glyphs and colours) rather than drawn, and the
// scroll counted; the rows still in the window are put into cells on the
// first read of a cell or any other write. Cursor, colours and generation are
// kept up to date all along.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/text.h"

namespace kypran {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t fg = 7;
    std::uint8_t bg = 0;
    // Four bytes a cell: a run of glyphs is stored a word a glyph.
    std::uint8_t unused = 0;
    bool operator==(const Cell&) const = default;
};

// A text and the colours it is written in.
struct ScreenText {
    std::string_view text;
    std::uint8_t foreground;
    std::uint8_t background;
};

class Screen {
  public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;

    // Writes bytes at the cursor. The wrap after column 80 is deferred until the
    // next character or line end, so an 80-character line and its line end take
    // one row and the last cell of the screen can be written without a scroll.
    // 12 clears the text window, 29 moves the cursor left without erasing; every
    // other byte is a glyph.
    void write_text(std::string_view text) {
        // A text that ends in the cursor's row (a field, a glyph): no wrap to look for.
        if (fits_in_row(text.size())) {
            write_in_row(text);
            return;
        }
        write_run(text);
    }
    // set_color and write_text of each text in turn (a listing's row).
    void write_texts(std::span<const ScreenText> texts);
    // As write_text, then moves to column 1 of the next row (scrolling in the window).
    void write_line(std::string_view text);
    // Moves right to the column within the line, writing spaces over skipped cells;
    // a column left of the cursor starts a new line first.
    void tab_to(int column);
    void set_color(int foreground, int background);
    // Blanks the text window in the current colours; cursor to its top-left.
    void clear_screen();
    // Later writing and scrolling stay in rows top..bottom; cursor to its top-left.
    void set_text_window(int top, int bottom);
    // Row within the whole screen. Column 81 stands for "after column 80 with the
    // wrap still pending", as cursor_column reports it. cursor_visible: -1 keeps it.
    void locate(int row, int column, int cursor_visible = -1);

    int cursor_row() const { return row_; }
    // 81 while a wrap is pending after column 80.
    int cursor_column() const { return wrap_pending_ ? kColumns + 1 : column_; }
    bool cursor_visible() const { return cursor_visible_; }
    int window_top() const { return top_; }
    int window_bottom() const { return bottom_; }
    int foreground() const { return fg_; }
    int background() const { return bg_; }

    const Cell& cell(int row, int column) const {
        if (keeping_) settle();
        return row_cells(row)[column - 1];
    }
    // The characters of a row (1-based) as bytes, trailing blanks kept.
    std::string row_text(int row) const;
    // Every byte but the form feed and the cursor-left is drawn as its glyph.
    static constexpr bool is_glyph(char c) { return c != kFormFeed && c != kCursorLeft; }
    // Bumped on every change, so a renderer can tell when to redraw.
    std::uint64_t generation() const { return generation_; }
    // Off: every row is drawn as it is written (the plain path, for checks that
    // keeping rows changes nothing anyone reads).
    void set_keeps_rows(bool on) {
        if (keeping_) settle();
        may_keep_ = false;
        keeps_rows_ = on;
    }

  private:
    using Row = std::array<Cell, kColumns>;
    Row& row_cells(int row) { return cells_[order_[row - 1]]; }
    const Row& row_cells(int row) const { return cells_[order_[row - 1]]; }
    void write_run(std::string_view text);
    // write_text of a text that ends in the cursor's row (a field, a piece).
    void write_in_row(std::string_view text);
    // n cells from the cursor end in its row: no wrap is pending or comes before.
    bool fits_in_row(std::size_t n) const {
        return !wrap_pending_ && n <= static_cast<std::size_t>(kColumns + 1 - column_);
    }
    // The cursor n cells on: past column 80 it stays there with the wrap pending.
    void moved_right(std::size_t n);
    // The colours as a cell's word with no glyph in it (Cell{0, fg, bg}).
    static std::uint32_t colours_of(std::uint8_t foreground, std::uint8_t background) {
        return std::bit_cast<std::uint32_t>(Cell{0, static_cast<std::uint8_t>(foreground & 15),
                                                 static_cast<std::uint8_t>(background & 15)});
    }
    // The cell of the glyph in the colours (a word of Cell{0, fg, bg}), stored
    // as one word.
    static void put_cell(Cell* cell, char glyph, std::uint32_t colours) {
        const std::uint32_t word =
            colours | std::bit_cast<std::uint32_t>(Cell{static_cast<std::uint8_t>(glyph), 0, 0});
        std::memcpy(static_cast<void*>(cell), &word, sizeof word);
    }
    // Draws the text's glyphs from cells on, up to its first form feed or
    // cursor-left, in the colours (a word of Cell{0, fg, bg}); says how many.
    static std::size_t draw_glyphs(Cell* cells, std::string_view text, std::uint32_t colours);
    void put_glyph(std::uint8_t ch);
    // Says whether the window scrolled.
    bool new_line();
    void scroll_window();
    void blank_row(int row);

    // A row written on the bottom row of the window and not yet drawn: its
    // glyphs and its texts' colours as runs.
    struct KeptRow {
        std::array<char, kColumns> glyphs;
        std::uint8_t size;
        std::uint8_t runs;
        // A text's glyphs end before end, in its colours.
        struct Run {
            std::uint8_t end;
            std::uint8_t foreground;
            std::uint8_t background;
        };
        std::array<Run, kColumns> run;
        // What the row was blanked to when it scrolled in (a cell's word).
        std::uint32_t blank;
    };
    // The cursor is now on column 1 of the window's bottom row, just scrolled in
    // and blanked: the rows from here on may be kept.
    void start_kept_row();
    // Keeps the texts in the bottom row if they fit in it and draw only glyphs;
    // the cursor and colours move as writing them would.
    bool keep(std::span<const ScreenText> texts);
    // The line end after a kept row: the window scrolls, counted.
    void end_kept_row();
    // Puts the kept rows still in the window into cells.
    void settle() const;
    // Before any write that draws: the kept rows go into cells first.
    void drawing() {
        if (keeping_) settle();
        may_keep_ = false;
    }
    static void draw_kept(Row& row, const KeptRow& kept);

    // Mutable: a read of the cells draws the kept rows first.
    mutable std::array<Row, kRows> cells_{};
    // Where each row of the screen is kept in cells_: a scroll moves the
    // numbers, not the cells.
    mutable std::array<std::uint8_t, kRows> order_ = [] {
        std::array<std::uint8_t, kRows> order{};
        for (int r = 0; r < kRows; ++r)
            order[r] = static_cast<std::uint8_t>(r);
        return order;
    }();
    int row_ = 1;
    int column_ = 1;
    bool wrap_pending_ = false;
    bool cursor_visible_ = true;
    int top_ = 1;
    int bottom_ = kRows;
    std::uint8_t fg_ = 7;
    std::uint8_t bg_ = 0;
    std::uint64_t generation_ = 0;

    bool keeps_rows_ = true;
    // Rows are kept: the cells do not show them yet.
    mutable bool keeping_ = false;
    // Rows may be kept: the cursor is on the window's bottom row, after what
    // kept_[open_] holds, which is all written there since it scrolled in.
    bool may_keep_ = false;
    // The scrolls since the cells were last drawn, each after a kept row.
    mutable std::size_t kept_scrolls_ = 0;
    // The rows of the window's height at most, the one the cursor is on
    // (kept_[open_]) and the ended ones before it.
    std::array<KeptRow, kRows> kept_{};
    std::size_t open_ = 0;
};

}  // namespace kypran
