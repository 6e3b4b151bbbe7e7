/*
 * Forwards each call with its arguments unchanged to the one Screen the console owns; nothing is
 * checked or reported to a handler here.
 */
#include "platform/console.h"

namespace kypran {

void Console::write_line(std::string_view text) {
    screen_.write_line(text);
}

void Console::tab_to(int column) {
    screen_.tab_to(column);
}

void Console::clear_screen() {
    screen_.clear_screen();
}

void Console::set_text_window(int top, int bottom) {
    screen_.set_text_window(top, bottom);
}

void Console::locate(int row, int column, int cursor_visible) {
    screen_.locate(row, column, cursor_visible);
}

}  // namespace kypran
