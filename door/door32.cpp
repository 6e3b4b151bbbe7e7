/*
 * Turns the lines of a DOOR32.SYS into a Door32Call, whose drop_file takes the caller's details in
 * numbered text fields. Each numeric line passes digits_of before number_of converts it, and
 * read_door32 returns 0 or the error code for what is wrong.
 */
#include "door/door32.h"

#include <optional>

namespace kypran {

namespace {

constexpr int kDoor32Lines = 11;
// Beyond this many digits a number is not one a board writes (nor fits an int).
constexpr std::size_t kMaxDigits = 9;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The digits of a line that holds a whole number and nothing else.
std::optional<Bytes> digits_of(std::string_view line) {
    std::string_view t = trimmed(line);
    if (t.empty() || t.size() > kMaxDigits) return std::nullopt;
    for (char c : t) {
        if (!is_digit(c)) return std::nullopt;
    }
    return Bytes(t);
}

// Relies on digits_of for its input: digits only, and at most nine, so the sum stays within a
// 32-bit int.
int number_of(const Bytes& digits) {
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

}  // namespace

// Compares only what follows the last slash, in any letter case: "/bbs/node1/door32.sys" matches,
// "DOOR32.SYS.bak" does not.
bool is_door32_path(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    constexpr std::string_view kName = "DOOR32.SYS";
    if (name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (upper_byte(name[i]) != kName[i]) return false;
    }
    return true;
}

int read_door32(const std::vector<Bytes>& lines, Door32Call& call) {
    if (lines.size() < kDoor32Lines) return code::kInputPastEnd;
    // Lines are numbered from 1 as in the format; the count check above keeps line(11) in range. A
    // CR left by a DOS line end is dropped.
    auto line = [&lines](int n) {
        std::string_view l = lines[n - 1];
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        return l;
    };

    std::optional<Bytes> comm = digits_of(line(1));
    std::optional<Bytes> handle = digits_of(line(2));
    std::optional<Bytes> speed = digits_of(line(3));
    std::optional<Bytes> minutes = digits_of(line(9));
    std::optional<Bytes> emulation = digits_of(line(10));
    std::optional<Bytes> node = digits_of(line(11));
    // Tested first, so a bad handle decides the error code even when other lines are bad too.
    if (!handle) return code::kBadFileNumber;
    if (!comm || number_of(*comm) > 2 || !speed || !minutes || !emulation || !node) {
        return code::kBadFileName;
    }

    // Filled apart and moved over only at the end, so a refused file leaves the caller's value
    // untouched.
    Door32Call out;
    out.comm_type = static_cast<CommType>(number_of(*comm));
    out.handle = number_of(*handle);
    out.node = number_of(*node);
    DropFile& d = out.drop_file;
    d[1] = out.comm_type == CommType::Local ? "COM0:" : "COM1:";
    d[2] = *speed;
    d[3] = "8";
    d[4] = *node;
    // The real name is what boards put into DOOR.SYS; a board that keeps
    // aliases only leaves it blank.
    std::string_view real_name = line(6);
    d[10] = Bytes(trimmed(real_name).empty() ? line(7) : real_name);
    d[19] = *minutes;
    d[20] = number_of(*emulation) == 0 ? "NG" : "GR";
    d[21] = "24";
    call = std::move(out);
    return 0;
}

}  // namespace kypran
