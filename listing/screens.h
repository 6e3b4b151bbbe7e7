// Title, credits, main menu, the add question and the goodbye screen.
#pragma once

#include <cstddef>
#include <span>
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

// A screen as data: its pieces in order, each empty lines, or a text in its
// colour after some spaces, with or without the line end after it.
struct Piece {
    int empty_lines;
    std::size_t indent;
    std::string_view text;
    TextColor color;
    bool line_end;
};
constexpr Piece blank(int n) {
    return {n, 0, {}, TextColor::White, false};
}
// A text and its line end; a text the line goes on after.
constexpr Piece line(std::string_view text, TextColor color, std::size_t indent = 0) {
    return {0, indent, text, color, true};
}
constexpr Piece part(std::string_view text, TextColor color, std::size_t indent = 0) {
    return {0, indent, text, color, false};
}
// Spaces that put the middle of a text near column 42.
constexpr std::size_t centring(std::size_t length) {
    return 41 - length / 2;
}
// Shows the pieces, each as show (after its spaces) and end_line or empty_lines.
void show_pieces(Door& door, std::span<const Piece> pieces);
// 80 dashes, the screens' rules.
inline constexpr std::string_view kDashes =
    "--------------------------------------------------------------------------------";
static_assert(kDashes.size() == 80);

}  // namespace kypran
