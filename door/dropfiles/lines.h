// What the drop-file readers share: their lines, their numbers and their
// file names.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace kypran::drop_lines {

// Beyond this many digits a number is not one a board writes (nor fits an int).
constexpr std::size_t kMaxDigits = 9;

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A caller's name of blanks is no name: it is taken as an empty one.
inline Bytes name_of(std::string_view text) {
    return trimmed(text).empty() ? Bytes{} : Bytes(text);
}

// Line n (from 1) of lines, a CR left at its end ignored; n must be in range.
inline std::string_view line(const std::vector<Bytes>& lines, int n) {
    std::string_view l = lines[static_cast<std::size_t>(n - 1)];
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
}

// The digits of a text that holds a whole number and nothing else, blanks
// around it allowed.
inline std::optional<Bytes> digits_of(std::string_view text) {
    std::string_view t = trimmed(text);
    if (t.empty() || t.size() > kMaxDigits) return std::nullopt;
    for (char c : t) {
        if (!is_digit(c)) return std::nullopt;
    }
    return Bytes(t);
}

inline int number_of(const Bytes& digits) {
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

// The file name at the end of a path, upper-cased (a-z only).
inline Bytes file_name_upper(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return upper_case(name);
}

}  // namespace kypran::drop_lines
