// Small byte-text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace kypran {

using Bytes = std::string;  // code page 437 bytes, never converted

// a-z to A-Z; every other byte unchanged (code page 437 letters included).
inline std::string upper_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Bytes below 32 and 127 as \xNN, every other byte as it is: a value from a
// caller or a file written to a log or to standard error stays one line and
// cannot drive the terminal it is read on.
inline std::string escaped_controls(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kypran
