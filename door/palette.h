// The door's 21 colour styles: local colours and the caller's ANSI strings.
#pragma once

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
void enable_ansi(Door& door);
void disable_ansi(Door& door);

}  // namespace kypran
