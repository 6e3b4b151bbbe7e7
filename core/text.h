// Small byte-text helpers shared by every layer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kypran {

using Bytes = std::string;  // code page 437 bytes, never converted

// The two bytes the local screen acts on instead of drawing them: a form feed
// clears the text window, a cursor-left moves back one column.
inline constexpr char kFormFeed = 12;
inline constexpr char kCursorLeft = 29;

// Letters and digits are ASCII's only: code page 437 letters are left as they are.
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr char upper_byte(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char lower_byte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// a-z to A-Z; every other byte unchanged.
inline std::string upper_case(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = upper_byte(c);
    return out;
}

// A-Z to a-z; every other byte unchanged.
inline std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower_byte(c);
    return out;
}

// Eight bytes at a time: a word of them, and a test for a byte in it.
inline std::uint64_t load_eight(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// n bytes from src to dst, inline for the few bytes of a colour string or a
// field (a call to memcpy costs more than the copy): two overlapping moves
// of the widest size that fits.
inline void copy_short(char* dst, const char* src, std::size_t n) {
    if (n >= 16) {
        if (n > 32) {
            std::memcpy(dst, src, n);
            return;
        }
        char a[16], b[16];
        std::memcpy(a, src, 16);
        std::memcpy(b, src + n - 16, 16);
        std::memcpy(dst, a, 16);
        std::memcpy(dst + n - 16, b, 16);
    } else if (n >= 8) {
        std::uint64_t a = load_eight(src), b = load_eight(src + n - 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}
// The byte in every byte of a word.
constexpr std::uint64_t in_every_byte(std::uint8_t b) {
    return 0x0101010101010101ULL * b;
}
// Nonzero exactly when a byte of v is zero.
constexpr std::uint64_t zero_bytes(std::uint64_t v) {
    return (v - in_every_byte(1)) & ~v & in_every_byte(0x80);
}

// The last two decimal digits of n (0 to 99 and up), as in 09:05.
inline std::string two_digits(int n) {
    return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// Whether text holds a control byte (below 32, or 127).
inline bool has_controls(std::string_view text) {
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) return true;
    }
    return false;
}

// Control bytes as \xNN: below 32, 127, and 128 to 159, which a terminal of
// eight-bit controls takes as C1 (0x9B is CSI); every other byte as it is.
// A value from a caller or a file written to a log or to standard error
// stays one line and cannot drive the terminal it is read on.
inline std::string escaped_controls(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || (b >= 127 && b < 160)) {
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
