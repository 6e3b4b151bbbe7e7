// Feeds a fuzz input to a decoder in small pieces whose sizes come from the
// input itself, so that a target can check that nothing depends on where the
// reads split. Header only: targets that link the core alone use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kypran::fuzz {

// Calls take(piece) for consecutive pieces of 1 to 8 bytes covering bytes.
template <class Take>
void in_pieces(std::string_view bytes, Take&& take) {
    std::uint32_t seed = 2166136261u;
    for (unsigned char c : bytes)
        seed = (seed ^ c) * 16777619u;
    std::size_t at = 0;
    while (at < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 8;
        take(bytes.substr(at, n));
        at += n;
    }
}

}  // namespace kypran::fuzz
