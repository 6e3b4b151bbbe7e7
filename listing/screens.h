// Title, credits, main menu, the add question and the goodbye screen.
#pragma once

#include <string_view>

#include "door/door_state.h"
#include "door/output.h"
#include "door/palette.h"

namespace kypran {

[[noreturn]] void show_title(Door& door);
[[noreturn]] void show_credits(Door& door);
[[noreturn]] void main_menu(Door& door);
void ask_add_listing(Door& door);
[[noreturn]] void show_goodbye(Door& door);
// Every screen begins so: a form feed through print_line, then the status bar.
void begin_screen(Door& door);
// n empty lines through print_line.
void empty_lines(Door& door, int n);
// One segment in its colour, then the line end.
void show_line(Door& door, std::string_view text, TextColor color);

}  // namespace kypran
