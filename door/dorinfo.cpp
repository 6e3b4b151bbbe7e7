/*
 * Recognises a DORINFOn.DEF by its file name and turns its lines into a DOOR.SYS table. Unlike the
 * other fields, the node comes from the file name, so read_dorinfo expects a path that
 * is_dorinfo_path has accepted. The line count is checked before any line is read, and the table
 * is built apart and moved out only after the checks pass.
 */
#include "door/dorinfo.h"

#include "door/drop_lines.h"

namespace kypran {

namespace {

constexpr int kDorinfoLines = 12;

// The node a DORINFOn.DEF names: 1 to 9, then A to Z for 10 to 35.
Bytes node_of(char n) {
    if (n >= '0' && n <= '9') return Bytes(1, n);
    // Needs an upper-case letter: 'A' gives 10, 'Z' gives 35.
    return std::to_string(n - 'A' + 10);
}

// "2400 BAUD,N,8,1": the speed's digits, and the data bits the parity letter
// stands for as DOOR.SYS line 3 gives them (N 8, E 7, anything else none).
bool parse_speed_line(std::string_view text, Bytes& speed, Bytes& data_bits) {
    std::string_view t = drop_lines::trimmed(text);
    std::size_t end = t.find_first_of(" \t,");
    // In "2400 BAUD,N,8,1" the first stop is the blank at index 4, leaving "2400"; without a stop
    // the whole text is tried.
    std::optional<Bytes> digits = drop_lines::digits_of(t.substr(0, end));
    if (!digits) return false;
    speed = *digits;
    data_bits.clear();
    std::size_t comma = t.find(',');
    if (comma != std::string_view::npos && comma + 1 < t.size()) {
        // The parity letter must directly follow the first comma; a blank there leaves the data
        // bits empty.
        char parity = t[comma + 1];
        if (parity == 'N' || parity == 'n') data_bits = "8";
        if (parity == 'E' || parity == 'e') data_bits = "7";
    }
    return true;
}

}  // namespace

bool is_dorinfo_path(std::string_view path) {
    Bytes name = drop_lines::file_name_upper(path);
    // The length is 7 + 1 + 4 and is tested first, so the fixed positions below exist.
    if (name.size() != 12 || name.compare(0, 7, "DORINFO") != 0 ||
        name.compare(8, 4, ".DEF") != 0) {
        return false;
    }
    char n = name[7];
    return (n >= '0' && n <= '9') || (n >= 'A' && n <= 'Z');
}

int read_dorinfo(std::string_view path, const std::vector<Bytes>& lines, DropFile& drop_file) {
    if (lines.size() < kDorinfoLines) return code::kInputPastEnd;
    auto line = [&lines](int n) { return drop_lines::line(lines, n); };
    // Used here for its upper-casing, so "com1" matches; "COM1:" with a colon does not.
    Bytes port = drop_lines::file_name_upper(drop_lines::trimmed(line(4)));
    Bytes speed, data_bits;
    std::optional<Bytes> graphics = drop_lines::digits_of(line(10));
    std::optional<Bytes> minutes = drop_lines::digits_of(line(12));
    if ((port != "COM0" && port != "COM1" && port != "COM2") ||
        !parse_speed_line(line(5), speed, data_bits) || !graphics || !minutes) {
        return code::kBadFileName;
    }
    DropFile d{};
    d[1] = port + ":";
    d[2] = speed;
    d[3] = data_bits;
    d[4] = node_of(drop_lines::file_name_upper(path)[7]);
    std::string_view first = line(7);
    std::string_view last = line(8);
    // An empty last name adds no joining space.
    d[10] = last.empty() ? Bytes(first) : Bytes(first) + " " + Bytes(last);
    d[19] = *minutes;
    d[20] = drop_lines::number_of(*graphics) == 0 ? "NG" : "GR";
    // DORINFO has no screen length.
    d[21] = "24";
    drop_file = std::move(d);
    return 0;
}

}  // namespace kypran
