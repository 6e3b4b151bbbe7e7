// The screen on arbitrary writes: listing rows (runs of them too), texts and
// line ends with any bytes, colours, locate, tabs, windows and clears, read
// at points the input picks. A screen that keeps the rows scrolled out
// unseen must read at every such point as one that draws every row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "core/screen.h"

namespace kypran {
namespace {

// Aborting is what libFuzzer takes as a crash, so the input that led to the difference is kept and
// can be run again.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_screen: %s\n", what);
    std::abort();
}

class Input {
  public:
    // Only a view is kept: the fuzzer's buffer must outlive this object and every text taken from
    // it.
    Input(const std::uint8_t* data, std::size_t size)
        : bytes_(reinterpret_cast<const char*>(data), size) {}
    bool empty() const { return at_ == bytes_.size(); }
    // Past the end this gives 0, so an operation cut short by the end of the input still finishes
    // with zeros for what it lacks.
    int byte() { return empty() ? 0 : static_cast<std::uint8_t>(bytes_[at_++]); }
    // Up to n bytes of the input as a text.
    std::string_view text(std::size_t n) {
        // The text is shorter than asked when the input runs out. at_ never passes the size, so
        // the subtraction cannot wrap.
        n = std::min(n, bytes_.size() - at_);
        std::string_view t = bytes_.substr(at_, n);
        at_ += n;
        return t;
    }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Stops at the first difference, the state kept beside the cells coming before the cells
// themselves. Rows and columns count from 1.
void same(const Screen& kept, const Screen& plain) {
    if (kept.generation() != plain.generation()) fail("generation differs");
    if (kept.cursor_row() != plain.cursor_row() || kept.cursor_column() != plain.cursor_column())
        fail("cursor differs");
    if (kept.foreground() != plain.foreground() || kept.background() != plain.background())
        fail("colours differ");
    if (kept.window_top() != plain.window_top() || kept.window_bottom() != plain.window_bottom())
        fail("window differs");
    for (int r = 1; r <= Screen::kRows; ++r) {
        for (int c = 1; c <= Screen::kColumns; ++c) {
            if (!(kept.cell(r, c) == plain.cell(r, c))) fail("a cell differs");
        }
    }
}

}  // namespace
}  // namespace kypran

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kypran;
    Input in(data, size);
    Screen kept, plain;
    // Set before the first write, so that no row of plain is ever written under the other setting.
    plain.set_keeps_rows(false);
    Screen* const both[] = {&kept, &plain};
    std::vector<ScreenText> texts;
    while (!in.empty()) {
        const int op = in.byte();
        // The last digit picks the operation and, for rows, the tens add repeats: 42 is case 2
        // with 1 + 4 = 5 identical rows, and 252 gives the longest run, 26.
        switch (op % 10) {
            case 0:
            case 1:
            case 2: {
                // A listing's row, written as the door writes one, op / 10 times over.
                texts.clear();
                // 1 to 16 texts, never none, which first(1) below relies on.
                for (int n = 1 + in.byte() % 16; n > 0; --n) {
                    // One byte holds two colours of 0 to 15: 0x5C gives 12 and 5.
                    const int colours = in.byte();
                    texts.push_back({in.text(static_cast<std::size_t>(in.byte() % 27)),
                                     static_cast<std::uint8_t>(colours & 15),
                                     static_cast<std::uint8_t>(colours >> 4)});
                }
                for (int times = 1 + op / 10; times > 0; --times) {
                    for (Screen* s : both) {
                        s->write_texts(std::span(texts).first(1));
                        // With a single text this span is empty, so the empty write is tried too.
                        s->write_texts(std::span(texts).subspan(1));
                        s->write_line("");
                    }
                }
                break;
            }
            case 3: {
                // Taken from the input once, before the loop: reading inside it would give the two
                // screens different texts.
                const std::string_view t = in.text(static_cast<std::size_t>(in.byte() % 100));
                for (Screen* s : both)
                    s->write_line(t);
                break;
            }
            case 4: {
                const std::string_view t = in.text(static_cast<std::size_t>(in.byte() % 100));
                for (Screen* s : both)
                    s->write_text(t);
                break;
            }
            case 5: {
                const int colours = in.byte();
                for (Screen* s : both)
                    s->set_color(colours & 15, colours >> 4);
                break;
            }
            case 6: {
                const int row = in.byte(), column = in.byte();
                // The column may be one past the last, kColumns + 1, while the row stays on the
                // screen.
                for (Screen* s : both)
                    s->locate(1 + row % Screen::kRows, 1 + column % (Screen::kColumns + 1));
                break;
            }
            case 7: {
                const int top = in.byte(), bottom = in.byte();
                // Nothing puts the two in order, so windows whose top lies below their bottom are
                // tried as well.
                for (Screen* s : both)
                    s->set_text_window(1 + top % Screen::kRows, 1 + bottom % Screen::kRows);
                break;
            }
            case 8: {
                const int column = in.byte();
                for (Screen* s : both) {
                    if (column == 0) {
                        s->clear_screen();
                    } else {
                        // The column runs from 0 to kColumns - 1; a byte that is a nonzero
                        // multiple of kColumns tabs to 0.
                        s->tab_to(column % Screen::kColumns);
                    }
                }
                break;
            }
            default:
                // A last digit of 9 compares in mid-run, and the same two screens then go on, so
                // an effect of the reading itself shows later.
                same(kept, plain);
        }
    }
    // Covers the operations after the last comparison the input asked for.
    same(kept, plain);
    return 0;
}
