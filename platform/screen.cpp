/*
 * Keeps a text screen in memory as cells of glyph and colours. Text passes byte by byte through
 * put_glyph, which moves the cursor and, through new_line, scrolls the window between top_ and
 * bottom_. Rows and columns count from 1, the cell array from 0. Text, window and cursor changes
 * raise generation_; a colour change alone does not.
 */
#include "platform/screen.h"

#include <algorithm>

namespace kypran {

namespace {
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kCursorLeft = 29;
}  // namespace

void Screen::blank_row(int row) {
    for (auto& c : cells_[row - 1])
        c = Cell{' ', fg_, bg_};
}

void Screen::scroll_window() {
    for (int r = top_; r < bottom_; ++r)
        cells_[r - 1] = cells_[r];
    blank_row(bottom_);
}

void Screen::new_line() {
    wrap_pending_ = false;
    column_ = 1;
    // Only the window scrolls: below bottom_ the cursor moves down as far as kRows and then stays
    // on that row.
    if (row_ == bottom_) {
        scroll_window();
    } else if (row_ < kRows) {
        ++row_;
    }
}

void Screen::put_glyph(std::uint8_t ch) {
    if (wrap_pending_) new_line();
    cells_[row_ - 1][column_ - 1] = Cell{ch, fg_, bg_};
    // Filling the last column does not move the cursor; the next glyph does. So write_line with 80
    // glyphs from column 1 advances one row, not two.
    if (column_ == kColumns) {
        wrap_pending_ = true;
    } else {
        ++column_;
    }
}

void Screen::write_text(std::string_view text) {
    for (char c : text) {
        auto ch = static_cast<std::uint8_t>(c);
        if (ch == kFormFeed) {
            clear_screen();
        } else if (ch == kCursorLeft) {
            // With a wrap pending the cursor is logically on column 80 already.
            if (wrap_pending_) {
                wrap_pending_ = false;
            } else if (column_ > 1) {
                --column_;
            }
        } else {
            put_glyph(ch);
        }
    }
    ++generation_;
}

void Screen::write_line(std::string_view text) {
    write_text(text);
    new_line();
    ++generation_;
}

void Screen::tab_to(int column) {
    column = std::clamp(column, 1, kColumns);
    if (cursor_column() > column) new_line();
    // Blanks overwrite what is there: from column 5 to 10, cells 5 to 9 are filled and the cursor
    // stops on 10.
    while (!wrap_pending_ && column_ < column)
        put_glyph(' ');
    ++generation_;
}

void Screen::set_color(int foreground, int background) {
    fg_ = static_cast<std::uint8_t>(foreground & 15);
    bg_ = static_cast<std::uint8_t>(background & 15);
}

void Screen::clear_screen() {
    for (int r = top_; r <= bottom_; ++r)
        blank_row(r);
    row_ = top_;
    column_ = 1;
    wrap_pending_ = false;
    ++generation_;
}

void Screen::set_text_window(int top, int bottom) {
    top = std::clamp(top, 1, kRows);
    bottom = std::clamp(bottom, top, kRows);
    top_ = top;
    bottom_ = bottom;
    row_ = top_;
    column_ = 1;
    wrap_pending_ = false;
    ++generation_;
}

void Screen::locate(int row, int column, int cursor_visible) {
    row_ = std::clamp(row, 1, kRows);
    // A column past the last waits at the edge, so the next glyph starts a new line.
    wrap_pending_ = column > kColumns;
    column_ = std::clamp(column, 1, kColumns);
    if (cursor_visible >= 0) cursor_visible_ = cursor_visible != 0;
    ++generation_;
}

std::string Screen::row_text(int row) const {
    std::string out;
    out.reserve(kColumns);
    for (const auto& c : cells_[row - 1])
        out.push_back(static_cast<char>(c.ch));
    return out;
}

}  // namespace kypran
