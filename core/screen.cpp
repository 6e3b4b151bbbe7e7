#include "core/screen.h"

#include <algorithm>
#include <cstring>

namespace kypran {

void Screen::blank_row(int row) {
    // A row is blanked at every scroll: a word a cell, a loop the compiler widens.
    row_cells(row).fill(Cell{' ', fg_, bg_});
}

void Screen::scroll_window() {
    // The top row's cells become the bottom row's, blanked.
    std::uint8_t top = order_[top_ - 1];
    std::memmove(&order_[top_ - 1], &order_[top_], static_cast<std::size_t>(bottom_ - top_));
    order_[bottom_ - 1] = top;
    blank_row(bottom_);
}

void Screen::new_line() {
    wrap_pending_ = false;
    column_ = 1;
    if (row_ == bottom_) {
        scroll_window();
    } else if (row_ < kRows) {
        ++row_;
    }
}

void Screen::put_glyph(std::uint8_t ch) {
    if (wrap_pending_) new_line();
    row_cells(row_)[column_ - 1] = Cell{ch, fg_, bg_};
    if (column_ == kColumns) {
        wrap_pending_ = true;
    } else {
        ++column_;
    }
}

void Screen::write_run(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        auto ch = static_cast<std::uint8_t>(text[i]);
        if (ch == kFormFeed) {
            clear_screen();
            ++i;
        } else if (ch == kCursorLeft) {
            // With a wrap pending the cursor is logically on column 80 already.
            if (wrap_pending_) {
                wrap_pending_ = false;
            } else if (column_ > 1) {
                --column_;
            }
            ++i;
        } else {
            // A run of glyphs fills its row in one pass (lines come in long runs).
            if (wrap_pending_) new_line();
            const std::size_t room = static_cast<std::size_t>(kColumns - column_ + 1);
            // At least the glyph at i.
            const std::size_t n = draw_glyphs(row_cells(row_).data() + (column_ - 1),
                                              text.substr(i, room), colours_of(fg_, bg_));
            moved_right(n);
            i += n;
        }
    }
    ++generation_;
}

inline std::size_t Screen::draw_glyphs(Cell* cells, std::string_view text, std::uint32_t colours) {
    const char* p = text.data();
    const std::size_t size = text.size();
    std::size_t n = 0;
    for (; n < size && is_glyph(p[n]); ++n)
        put_cell(cells + n, p[n], colours);
    return n;
}

void Screen::moved_right(std::size_t n) {
    column_ += static_cast<int>(n);
    if (column_ > kColumns) {
        column_ = kColumns;
        wrap_pending_ = true;
    }
}

void Screen::write_in_row(std::string_view text) {
    const std::size_t n =
        draw_glyphs(row_cells(row_).data() + (column_ - 1), text, colours_of(fg_, bg_));
    moved_right(n);
    ++generation_;
    // A form feed or a cursor-left: the rest as any text.
    if (n < text.size()) write_run(text.substr(n));
}

void Screen::write_texts(std::span<const ScreenText> texts) {
    std::size_t size = 0;
    for (const ScreenText& t : texts)
        size += t.text.size();
    std::size_t i = 0;
    // Texts that end in the cursor's row (a listing's row) are drawn one
    // after the other, the cursor moved once.
    if (!texts.empty() && fits_in_row(size)) {
        Cell* cells = row_cells(row_).data() + (column_ - 1);
        std::size_t drawn = 0;
        std::size_t n = 0;
        for (; i < texts.size(); ++i) {
            const ScreenText& t = texts[i];
            set_color(t.foreground, t.background);
            n = draw_glyphs(cells + drawn, t.text, colours_of(fg_, bg_));
            drawn += n;
            if (n < t.text.size()) break;
        }
        moved_right(drawn);
        ++generation_;
        if (i == texts.size()) return;
        // A form feed or a cursor-left: the rest of that text as any text.
        write_run(texts[i].text.substr(n));
        ++i;
    }
    for (; i < texts.size(); ++i) {
        set_color(texts[i].foreground, texts[i].background);
        write_text(texts[i].text);
    }
}

void Screen::write_line(std::string_view text) {
    write_text(text);
    new_line();
    ++generation_;
}

void Screen::tab_to(int column) {
    column = std::clamp(column, 1, kColumns);
    if (cursor_column() > column) new_line();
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
    wrap_pending_ = column > kColumns;
    column_ = std::clamp(column, 1, kColumns);
    if (cursor_visible >= 0) cursor_visible_ = cursor_visible != 0;
    ++generation_;
}

std::string Screen::row_text(int row) const {
    std::string out;
    out.reserve(kColumns);
    for (const auto& c : row_cells(row))
        out.push_back(static_cast<char>(c.ch));
    return out;
}

}  // namespace kypran
