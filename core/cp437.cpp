#include "core/cp437.h"

namespace kypran {

void append_utf8(std::string& out, char32_t c) {
    auto put = [&out](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) return;
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

std::optional<char32_t> Utf8Decoder::push(std::uint8_t byte) {
    if (needed_ != 0) {
        if (byte >= low_ && byte <= high_) {
            value_ = (value_ << 6) | (byte & 0x3F);
            low_ = 0x80;
            high_ = 0xBF;
            if (--needed_ == 0) return value_;
            return std::nullopt;
        }
        // The sequence broke off: drop it and read this byte as a new start.
        needed_ = 0;
        low_ = 0x80;
        high_ = 0xBF;
    }
    if (byte < 0x80) return byte;
    // The lead's range rules out overlong forms, surrogates and values past
    // U+10FFFF before their continuation bytes are taken.
    if (byte >= 0xC2 && byte <= 0xDF) {
        value_ = byte & 0x1F;
        needed_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        value_ = byte & 0x0F;
        needed_ = 2;
        if (byte == 0xE0) low_ = 0xA0;
        if (byte == 0xED) high_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        value_ = byte & 0x07;
        needed_ = 3;
        if (byte == 0xF0) low_ = 0x90;
        if (byte == 0xF4) high_ = 0x8F;
    }
    // Anything else (a stray continuation byte, C0, C1, F5-FF) is dropped.
    return std::nullopt;
}

}  // namespace kypran
