// The door's 21 colour styles: local colours and the caller's ANSI strings.
#pragma once

#include <span>
#include <string_view>

#include "door/door_state.h"

namespace kypran {

enum class TextColor {
    Blue,
    Green,
    Cyan,
    Red,
    Magenta,
    Brown,
    White,
    Gray,
    LightBlue,
    LightGreen,
    LightCyan,
    LightRed,
    LightMagenta,
    Yellow,
    BrightWhite,
    RedOnWhite,
    BlackOnWhite,
    RedOnCyan,
    GreenOnCyan,
    BlueOnCyan,
    YellowOnCyan,
};

struct ColorStyle {
    int foreground;
    int background;
    std::string_view literal;  // ESC goes in front of it
};

const ColorStyle& color_style(TextColor color);

// Writes out_text in the colour, without line end, locally and to the caller.
void print_colored(Door& door, TextColor color);
// out_text <- text, then print_colored: the screens' usual segment.
void show(Door& door, std::string_view text, TextColor color);
// A text in its colour, one of a run of pieces.
struct ColoredText {
    std::string_view text;
    TextColor color;
};
// show of each piece in turn. Where the caller's line cannot change while
// they are made (the local modes, a line without modem lines: its status
// moves only when something happens on it), they go to the local screen one
// after another and to the caller together, behind one carrier check and
// clear-to-send wait; on modem lines each piece has its own.
void show_run(Door& door, std::span<const ColoredText> pieces);
// show of the same piece times times in a row, taken as show_run takes a
// run; the run's local text and the caller's bytes are made once and kept
// for the next run of the same piece.
void show_same(Door& door, std::string_view text, TextColor color, int times);
void enable_ansi(Door& door);
void disable_ansi(Door& door);

}  // namespace kypran
