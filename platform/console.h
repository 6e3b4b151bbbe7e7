// The console service: the local 80x25 screen (the one model in screen.h),
// rows and columns counted from 1. Calls never fail; every change is told to
// the machine, which may draw it now or later.
#pragma once

#include <functional>
#include <string_view>

#include "core/screen.h"

namespace kypran {

class Console {
  public:
    Console() = default;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void write_text(std::string_view text) {
        screen_.write_text(text);
        changed();
    }
    void write_line(std::string_view text);
    void tab_to(int column);
    // Applies to what is written next; changes nothing on the screen.
    void set_color(int foreground, int background) { screen_.set_color(foreground, background); }
    void clear_screen();
    void set_text_window(int top, int bottom);
    // cursor_visible: 0 hides, 1 shows, -1 leaves it as it is.
    void locate(int row, int column, int cursor_visible = -1);
    int cursor_row() const { return screen_.cursor_row(); }
    int cursor_column() const { return screen_.cursor_column(); }
    const Screen& screen() const { return screen_; }

    // The machine's drawing, run after each change while it is wanted (a
    // machine that draws nothing is not called for every piece of text).
    void on_change(std::function<void()> changed) { changed_ = std::move(changed); }
    void want_changes(bool wanted) { changes_wanted_ = wanted; }

  private:
    void changed() {
        if (changes_wanted_ && changed_) changed_();
    }

    Screen screen_;
    std::function<void()> changed_;
    bool changes_wanted_ = true;
};

}  // namespace kypran
