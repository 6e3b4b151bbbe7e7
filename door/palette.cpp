#include "door/palette.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text.h"
#include "door/caller_line.h"
#include "door/locations.h"
#include "door/serial_line.h"

namespace kypran {

namespace {

constexpr std::array<ColorStyle, kColorCount> kStyles = {{
    {1, 0, "[0;34;40m"},  {2, 0, "[0;32;40m"},  {3, 0, "[0;36;40m"},  {4, 0, "[0;31;40m"},
    {5, 0, "[0;35;40m"},  {6, 0, "[0;33;40m"},  {7, 0, "[0;37;40m"},  {8, 0, "[1;30;40m"},
    {9, 0, "[1;34;40m"},  {10, 0, "[1;32;40m"}, {11, 0, "[1;36;40m"}, {12, 0, "[1;31;40m"},
    {13, 0, "[1;35;40m"}, {14, 0, "[1;33;40m"}, {15, 0, "[1;37;40m"}, {4, 7, "[0;31;47m"},
    {0, 7, "[0;30;47m"},  {4, 3, "[0;31;46m"},  {2, 3, "[0;32;46m"},  {1, 3, "[0;34;46m"},
    {14, 3, "[1;33;46m"},
}};

}  // namespace

const ColorStyle& color_style(TextColor color) {
    return kStyles[static_cast<std::size_t>(color)];
}

namespace {

// print_colored of a text: out_text is left as it is.
void print_text(Door& door, std::string_view text, TextColor color) {
    LocationScope scope(door, location::kScreens);
    DoorState& s = door.state;
    const ColorStyle& style = color_style(color);
    door.platform.console().set_color(style.foreground, style.background);
    // The colour waits for the caller only: with no line in use nobody reads it.
    if (line_in_use(door)) s.pending_color = s.color_strings[static_cast<std::size_t>(color)];
    door.platform.console().write_text(text);
    check_carrier_then_clear_to_send(door);
    send_piece_to_caller(door, s.pending_color, text);
    s.pending_color = {};
}

}  // namespace

void print_colored(Door& door, TextColor color) {
    print_text(door, door.state.out_text, color);
    door.state.out_text.clear();
    door.platform.serve_background();
}

void show(Door& door, std::string_view text, TextColor color) {
    // As out_text <- text and print_colored, without copying the text in
    // (every progress dot comes here): out_text ends empty either way.
    print_text(door, text, color);
    door.state.out_text.clear();
    door.platform.serve_background();
}

namespace {

ScreenText screen_text(std::string_view text, TextColor color) {
    const ColorStyle& style = color_style(color);
    return {text, static_cast<std::uint8_t>(style.foreground),
            static_cast<std::uint8_t>(style.background)};
}

// Each piece on the screen after the first, a row's pieces at a time.
void write_after_first(Console& console, std::span<const ColoredText> pieces) {
    // Left unfilled until used.
    constexpr std::size_t kAtOnce = 16;
    std::array<ScreenText, kAtOnce> texts;
    for (std::size_t from = 1; from < pieces.size(); from += kAtOnce) {
        std::size_t n = std::min(kAtOnce, pieces.size() - from);
        for (std::size_t i = 0; i < n; ++i)
            texts[i] = screen_text(pieces[from + i].text, pieces[from + i].color);
        console.write_texts(std::span(texts).first(n));
    }
}

}  // namespace

void show_run(Door& door, std::span<const ColoredText> pieces) {
    if (on_modem_lines(door)) {
        for (const ColoredText& piece : pieces)
            show(door, piece.text, piece.color);
        return;
    }
    if (pieces.empty()) return;
    // The first piece locally, the carrier check and clear-to-send wait
    // after it as for that piece alone (nothing on the line can change
    // before the next), the rest locally, then the caller's bytes of the
    // whole run as one send.
    Platform& p = door.platform;
    LocationScope scope(door, location::kScreens);
    Console& console = p.console();
    const ScreenText first = screen_text(pieces.front().text, pieces.front().color);
    console.write_texts(std::span(&first, 1));
    check_carrier_then_clear_to_send(door);
    write_after_first(console, pieces);
    if (line_in_use(door)) {
        const DoorState& s = door.state;
        send_pieces_on_line(door, pieces, [&s](const ColoredText& piece) {
            return HeldPiece{s.color_strings[static_cast<std::size_t>(piece.color)], piece.text};
        });
    }
    door.state.out_text.clear();
    door.state.pending_color = {};
    p.serve_background();
}

void show_same(Door& door, std::string_view text, TextColor color, int times) {
    Platform& p = door.platform;
    if (times <= 0) return;
    if (on_modem_lines(door)) {
        for (int i = 0; i < times; ++i)
            show(door, text, color);
        return;
    }
    DoorState& s = door.state;
    const Bytes& color_string = s.color_strings[static_cast<std::size_t>(color)];
    Door::SameRun& run = door.same_run;
    if (run.times != times || run.text != text || run.color != color_string) {
        run.text = text;
        run.color = color_string;
        run.times = times;
        run.local.clear();
        run.caller.clear();
        for (int i = 0; i < times; ++i) {
            run.local += text;
            run.caller += color_string;
            run.caller += text;
        }
    }
    LocationScope scope(door, location::kScreens);
    Console& console = p.console();
    const ColorStyle& style = color_style(color);
    console.set_color(style.foreground, style.background);
    // As show_run: the check after the first piece; in one colour the rest
    // is one text on the screen.
    console.write_text(text);
    check_carrier_then_clear_to_send(door);
    console.write_text(std::string_view(run.local).substr(text.size()));
    if (line_in_use(door)) send_to_caller(door, run.caller, ClearToSend::DontWait);
    s.out_text.clear();
    s.pending_color = {};
    p.serve_background();
}

void enable_ansi(Door& door) {
    LocationScope scope(door, location::kScreens);
    for (std::size_t i = 0; i < kStyles.size(); ++i) {
        door.state.color_strings[i] = "\x1b" + std::string(kStyles[i].literal);
    }
}

void disable_ansi(Door& door) {
    LocationScope scope(door, location::kScreens);
    for (auto& c : door.state.color_strings)
        c.clear();
}

}  // namespace kypran
