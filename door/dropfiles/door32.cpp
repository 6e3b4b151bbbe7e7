/*
 * Turns the lines of a DOOR32.SYS into a Call, or refuses them with a failure code and a sentence
 * naming the bad line. The numeric fields are parsed into optionals up front, then tested one
 * after another, so the order of the tests decides which fault is told. The Call is built in a
 * local only after the last test, and then moved out.
 */
#include "door/dropfiles/door32.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "door/dropfiles/lines.h"
#include "platform/failure.h"

namespace kypran {

namespace {

constexpr int kDoor32Lines = 11;

}  // namespace

using drop_lines::digits_of;
using drop_lines::number_of;
using drop_lines::trimmed;

bool is_door32_path(std::string_view path) {
    return drop_lines::file_name_upper(path) == "DOOR32.SYS";
}

int read_door32(const std::vector<Bytes>& lines, Call& call, Bytes* why) {
    // Sets the reason and hands back the code in one step; with a null why only the text is
    // dropped.
    auto refuse = [why](int code, Bytes text) {
        if (why != nullptr) *why = std::move(text);
        return code;
    };
    // Must come before any use of line(), which indexes the vector without a range check.
    if (lines.size() < kDoor32Lines) {
        return refuse(code::kInputPastEnd,
                      "it has " + std::to_string(lines.size()) + " lines; a DOOR32.SYS has 11");
    }
    auto line = [&lines](int n) { return drop_lines::line(lines, n); };

    std::optional<Bytes> comm_digits = digits_of(line(1));
    std::optional<Bytes> handle = digits_of(line(2));
    std::optional<Bytes> speed = digits_of(line(3));
    std::optional<Bytes> minutes = digits_of(line(9));
    std::optional<Bytes> emulation = digits_of(line(10));
    std::optional<Bytes> node = digits_of(line(11));
    // What a line holds, as it may be shown.
    auto held = [&line](int n) {
        Bytes shown = escaped_controls(line(n));
        return "line " + std::to_string(n) + " is \"" + shown + "\"";
    };
    if (!handle) {
        return refuse(code::kBadFileNumber,
                      held(2) + ": the caller's handle must be a descriptor number");
    }
    // digits_of accepts no minus sign, so the upper bound is the only one to test.
    if (!comm_digits || number_of(*comm_digits) > 2) {
        return refuse(code::kBadFileName,
                      held(1) + ": the comm type must be 0 (local), 1 (serial) or 2 (telnet)");
    }
    // In line order, so the lowest bad line is the one told; pointers spare copying the parsed
    // texts.
    const std::pair<int, const std::optional<Bytes>*> numbers[] = {
        {3, &speed}, {9, &minutes}, {10, &emulation}, {11, &node}};
    for (const auto& [n, value] : numbers) {
        if (!*value) return refuse(code::kBadFileName, held(n) + ": it must be a whole number");
    }

    Call out;
    int comm = number_of(*comm_digits);
    out.line = comm == 0 ? CallLine::Local : comm == 1 ? CallLine::Handle : CallLine::Telnet;
    out.port = out.line == CallLine::Local ? "COM0:" : "COM1:";
    out.handle = number_of(*handle);
    out.speed = number_of(*speed);
    out.data_bits = 8;
    // The real name is what boards put into DOOR.SYS; a board that keeps
    // aliases only leaves it blank.
    std::string_view real_name = line(6);
    out.caller = drop_lines::name_of(trimmed(real_name).empty() ? line(7) : real_name);
    out.minutes = number_of(*minutes);
    out.color = number_of(*emulation) == 0 ? CallColor::Plain : CallColor::Ansi;
    out.screen_lines = 24;
    // A node above kMaxNode is lowered to it, not refused.
    out.node = std::min(number_of(*node), kMaxNode);
    call = std::move(out);
    return 0;
}

}  // namespace kypran
