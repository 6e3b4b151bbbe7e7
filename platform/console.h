// The console service: the local 80x25 screen (the one model in screen.h),
// rows and columns counted from 1. Calls never fail. A machine with a display
// draws it from its periodic service (platform.h), by the screen's generation.
#pragma once

#include <span>
#include <string_view>

#include "core/screen.h"

namespace kypran {

class Console {
  public:
    Console() = default;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void write_text(std::string_view text) { screen_.write_text(text); }
    // set_color and write_text of each text in turn.
    void write_texts(std::span<const ScreenText> texts) { screen_.write_texts(texts); }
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

  private:
    Screen screen_;
};

}  // namespace kypran
