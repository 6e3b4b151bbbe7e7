/*
 * Reads a DOOR.SYS field by field without refusing any: a line past the end comes back as an empty
 * view, and each field takes what its conversion makes of that.
 */
#include "door/dropfiles/door_sys.h"

#include <algorithm>
#include <string_view>

#include "core/text_value.h"

namespace kypran {

Call read_door_sys(const std::vector<Bytes>& lines) {
    auto line = [&lines](std::size_t n) {
        return n <= lines.size() ? std::string_view(lines[n - 1]) : std::string_view();
    };
    Call call;
    call.port = Bytes(line(1));
    call.line = call.port == "COM0:" ? CallLine::Local : CallLine::Port;
    call.speed = text_value(line(2));
    // 0 stands for any other text, even "8 " with a blank.
    call.data_bits = line(3) == "8" ? 8 : line(3) == "7" ? 7 : 0;
    // Clamped while still a double, since casting one beyond int's range is undefined.
    call.node = static_cast<int>(std::clamp(text_value(line(4)), 0.0, double{kMaxNode}));
    call.caller = Bytes(line(10));
    call.minutes = text_value(line(19));
    call.color = line(20) == "GR"   ? CallColor::Ansi
                 : line(20) == "NG" ? CallColor::Plain
                                    : CallColor::Unset;
    call.screen_lines = text_value(line(21));
    return call;
}

}  // namespace kypran
