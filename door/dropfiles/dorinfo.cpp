/*
 * Recognises a DORINFOn.DEF by its name and turns its lines into a Call. The path is used twice:
 * is_dorinfo_path accepts it, and read_dorinfo takes the node from the same character, so it
 * relies on that check having passed. The Call is filled in a local and moved out once every field
 * has been accepted.
 */
#include "door/dropfiles/dorinfo.h"

#include <utility>

#include "door/dropfiles/lines.h"
#include "platform/failure.h"

namespace kypran {

namespace {

constexpr int kDorinfoLines = 12;

// The node a DORINFOn.DEF names: 1 to 9, then A to Z for 10 to 35.
int node_of(char n) {
    // Needs a digit or an upper-case letter: '7' gives 7, 'C' gives 12.
    if (n >= '0' && n <= '9') return n - '0';
    return n - 'A' + 10;
}

// "2400 BAUD,N,8,1": the speed, and the data bits the parity letter stands
// for (N 8, E 7, anything else not told).
bool parse_speed_line(std::string_view text, int& speed, int& data_bits) {
    std::string_view t = drop_lines::trimmed(text);
    // With no blank or comma, end is npos and substr takes the whole text as the speed.
    std::size_t end = t.find_first_of(" \t,");
    std::optional<Bytes> digits = drop_lines::digits_of(t.substr(0, end));
    if (!digits) return false;
    speed = drop_lines::number_of(*digits);
    data_bits = 0;
    std::size_t comma = t.find(',');
    // The parity letter must follow the first comma directly; without one the line still counts
    // and data_bits stays 0.
    if (comma != std::string_view::npos && comma + 1 < t.size()) {
        char parity = t[comma + 1];
        if (parity == 'N' || parity == 'n') data_bits = 8;
        if (parity == 'E' || parity == 'e') data_bits = 7;
    }
    return true;
}

}  // namespace

bool is_dorinfo_path(std::string_view path) {
    Bytes name = drop_lines::file_name_upper(path);
    // Seven letters, n and a four-character ending make 12; testing the length first keeps both
    // compares and name[7] in range.
    if (name.size() != 12 || name.compare(0, 7, "DORINFO") != 0 ||
        name.compare(8, 4, ".DEF") != 0) {
        return false;
    }
    char n = name[7];
    return (n >= '0' && n <= '9') || (n >= 'A' && n <= 'Z');
}

int read_dorinfo(std::string_view path, const std::vector<Bytes>& lines, Call& call) {
    if (lines.size() < kDorinfoLines) return code::kInputPastEnd;
    auto line = [&lines](int n) { return drop_lines::line(lines, n); };
    // file_name_upper serves here for its upper-casing, so "com1" matches too.
    Bytes port = drop_lines::file_name_upper(drop_lines::trimmed(line(4)));
    int speed = 0, data_bits = 0;
    std::optional<Bytes> graphics = drop_lines::digits_of(line(10));
    std::optional<Bytes> minutes = drop_lines::digits_of(line(12));
    if ((port != "COM0" && port != "COM1" && port != "COM2") ||
        !parse_speed_line(line(5), speed, data_bits) || !graphics || !minutes) {
        return code::kBadFileName;
    }
    Call out;
    out.line = port == "COM0" ? CallLine::Local : CallLine::Port;
    out.port = port + ":";
    out.speed = speed;
    out.data_bits = data_bits;
    out.node = node_of(drop_lines::file_name_upper(path)[7]);
    std::string_view first = line(7);
    std::string_view last = line(8);
    // The joining blank is added only when there is a last name; if both lines are blanks, name_of
    // still makes the result empty.
    out.caller =
        drop_lines::name_of(last.empty() ? Bytes(first) : Bytes(first) + " " + Bytes(last));
    out.minutes = drop_lines::number_of(*minutes);
    out.color = drop_lines::number_of(*graphics) == 0 ? CallColor::Plain : CallColor::Ansi;
    out.screen_lines = 24;
    call = std::move(out);
    return 0;
}

}  // namespace kypran
