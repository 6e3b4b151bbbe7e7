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

bool Screen::new_line() {
    wrap_pending_ = false;
    column_ = 1;
    if (row_ == bottom_) {
        scroll_window();
        return true;
    }
    if (row_ < kRows) ++row_;
    return false;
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
    drawing();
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
    if (may_keep_) {
        const ScreenText kept{text, fg_, bg_};
        if (keep(std::span(&kept, 1))) {
            ++generation_;
            return;
        }
    }
    drawing();
    const std::size_t n =
        draw_glyphs(row_cells(row_).data() + (column_ - 1), text, colours_of(fg_, bg_));
    moved_right(n);
    ++generation_;
    // A form feed or a cursor-left: the rest as any text.
    if (n < text.size()) write_run(text.substr(n));
}

void Screen::write_texts(std::span<const ScreenText> texts) {
    // With a wrap pending the texts are drawn (empty ones too, each a change).
    if (!texts.empty() && may_keep_ && !wrap_pending_ && keep(texts)) {
        set_color(texts.back().foreground, texts.back().background);
        ++generation_;
        return;
    }
    drawing();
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
    if (may_keep_) {
        const ScreenText kept{text, fg_, bg_};
        if (text.empty() || keep(std::span(&kept, 1))) {
            keeping_ = true;
            end_kept_row();
            generation_ += 2;
            return;
        }
    }
    write_text(text);
    if (new_line()) start_kept_row();
    ++generation_;
}

void Screen::tab_to(int column) {
    drawing();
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
    drawing();
    for (int r = top_; r <= bottom_; ++r)
        blank_row(r);
    row_ = top_;
    column_ = 1;
    wrap_pending_ = false;
    ++generation_;
}

void Screen::set_text_window(int top, int bottom) {
    drawing();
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
    drawing();
    row_ = std::clamp(row, 1, kRows);
    wrap_pending_ = column > kColumns;
    column_ = std::clamp(column, 1, kColumns);
    if (cursor_visible >= 0) cursor_visible_ = cursor_visible != 0;
    ++generation_;
}

std::string Screen::row_text(int row) const {
    if (keeping_) settle();
    std::string out;
    out.reserve(kColumns);
    for (const auto& c : row_cells(row))
        out.push_back(static_cast<char>(c.ch));
    return out;
}

void Screen::start_kept_row() {
    if (!keeps_rows_) return;
    KeptRow& row = kept_[open_];
    row.size = 0;
    row.runs = 0;
    row.blank = std::bit_cast<std::uint32_t>(Cell{' ', fg_, bg_});
    may_keep_ = true;
}

namespace {

// A word of bytes at p, read and written unaligned.
template <class Word>
Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

template <class Word>
void store(char* p, Word w) {
    std::memcpy(p, &w, sizeof w);
}

// Not zero in the high bit of a byte when that byte is below 32 (exact once
// masked with in_every_byte(128), which may come after an or of several).
std::uint64_t below_space(std::uint64_t w) {
    return (w - in_every_byte(32)) & ~w;
}

// Copies n bytes in words, loads and stores within the n bytes; the or of
// their below_space, where a form feed or a cursor-left shows.
std::uint64_t copy_glyphs(char* __restrict to, const char* __restrict from, std::size_t n) {
    if (n > 8) {
        std::uint64_t low = 0;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            const std::uint64_t w = load<std::uint64_t>(from + i);
            store(to + i, w);
            low |= below_space(w);
        }
        const std::uint64_t w = load<std::uint64_t>(from + n - 8);
        store(to + n - 8, w);
        return low | below_space(w);
    }
    if (n >= 4) {
        const std::uint32_t head = load<std::uint32_t>(from);
        const std::uint32_t tail = load<std::uint32_t>(from + n - 4);
        store(to, head);
        store(to + n - 4, tail);
        return below_space(head | static_cast<std::uint64_t>(tail) << 32);
    }
    // One to three bytes: the first, the last and the one between.
    const std::uint64_t first = static_cast<std::uint8_t>(from[0]);
    const std::uint64_t middle = static_cast<std::uint8_t>(from[n / 2]);
    const std::uint64_t last = static_cast<std::uint8_t>(from[n - 1]);
    to[0] = static_cast<char>(first);
    to[n / 2] = static_cast<char>(middle);
    to[n - 1] = static_cast<char>(last);
    // The lowest of them, the word's other bytes spaces.
    return below_space(std::min(std::min(first, middle), last) | in_every_byte(32) << 8);
}

}  // namespace

bool Screen::keep(std::span<const ScreenText> texts) {
    KeptRow& row = kept_[open_];
    // The cursor stands after the row's glyphs, on column size + 1.
    const std::size_t from = row.size;
    char* const glyphs = row.glyphs.data();
    std::size_t at = from;
    KeptRow::Run* run = row.run.data() + row.runs;
    std::uint64_t low = 0;
    for (const ScreenText& t : texts) {
        const std::size_t n = t.text.size();
        if (n > kColumns - at) return false;
        if (n == 0) continue;
        low |= copy_glyphs(glyphs + at, t.text.data(), n);
        at += n;
        *run++ = {static_cast<std::uint8_t>(at), t.foreground, t.background};
    }
    if ((low & in_every_byte(128)) != 0 && !std::all_of(glyphs + from, glyphs + at, is_glyph))
        return false;
    moved_right(at - from);
    row.size = static_cast<std::uint8_t>(at);
    row.runs = static_cast<std::uint8_t>(run - row.run.data());
    keeping_ = true;
    return true;
}

void Screen::end_kept_row() {
    wrap_pending_ = false;
    column_ = 1;
    ++kept_scrolls_;
    open_ = (open_ + 1) % kRows;
    start_kept_row();
}

void Screen::draw_kept(Row& row, const KeptRow& kept) {
    std::uint32_t blank = kept.blank;
    for (Cell& cell : row)
        std::memcpy(static_cast<void*>(&cell), &blank, sizeof blank);
    std::size_t at = 0;
    for (std::size_t r = 0; r < kept.runs; ++r) {
        const KeptRow::Run& run = kept.run[r];
        const std::uint32_t colours = colours_of(run.foreground, run.background);
        for (; at < run.end; ++at)
            put_cell(&row[at], kept.glyphs[at], colours);
    }
}

void Screen::settle() const {
    keeping_ = false;
    const std::size_t height = static_cast<std::size_t>(bottom_ - top_ + 1);
    // Each kept scroll moved the window's rows up one.
    std::rotate(order_.begin() + (top_ - 1),
                order_.begin() + (top_ - 1) + static_cast<std::ptrdiff_t>(kept_scrolls_ % height),
                order_.begin() + bottom_);
    // The kept rows still in the window: the cursor's on the bottom row, the
    // ended ones above it.
    const std::size_t shown = std::min(kept_scrolls_, height - 1);
    for (std::size_t j = 0; j <= shown; ++j)
        draw_kept(cells_[order_[static_cast<std::size_t>(bottom_ - 1) - j]],
                  kept_[(open_ + kRows - j) % kRows]);
    kept_scrolls_ = 0;
}

}  // namespace kypran
