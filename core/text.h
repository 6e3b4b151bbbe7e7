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

}  // namespace kypran
