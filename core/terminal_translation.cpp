#include "core/terminal_translation.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kypran {

namespace {

constexpr char kDelete = 127;
constexpr char kBackspace = 8;
// Clear the whole screen and home the cursor: what a board's terminal does on
// a form feed.
constexpr std::string_view kClearAndHome = "\x1b[2J\x1b[H";

// Names that are the terminal's name alone or followed by a variant
// ("putty-256color", "foot-extra", "screen.xterm-256color").
bool names_family(std::string_view name, std::string_view family) {
    if (name.substr(0, family.size()) != family) return false;
    if (name.size() == family.size()) return true;
    char next = name[family.size()];
    return next == '-' || next == '.' || next == '+';
}

// vt100, vt102, vt220, vt100-am and the like; not vt52 nor vt320.
bool is_vt1xx_or_vt2xx(std::string_view name) {
    if (name.size() < 5 || name.substr(0, 2) != "vt") return false;
    if (name[2] != '1' && name[2] != '2') return false;
    if (!is_digit(name[3]) || !is_digit(name[4])) return false;
    return name.size() == 5 || name[5] == '-';
}

// Families whose names commonly run on without a separator (xterm256,
// rxvt-unicode, screen256, tmux256color) match by prefix alone.
constexpr std::array<std::string_view, 4> kUtf8Prefixes = {"xterm", "rxvt", "screen", "tmux"};
constexpr std::array<std::string_view, 11> kUtf8Families = {
    "linux",   "putty", "alacritty", "kitty",  "foot", "st",
    "konsole", "gnome", "wezterm",   "mintty", "vte",
};

}  // namespace

bool parse_terminal_kind(std::string_view value, TerminalKind& out) {
    std::string v = lower_case(value);
    if (v == "bbs") {
        out = TerminalKind::Bbs;
    } else if (v == "ansi") {
        out = TerminalKind::Ansi;
    } else if (v == "utf8") {
        out = TerminalKind::Utf8;
    } else {
        return false;
    }
    return true;
}

TerminalKind guess_terminal_kind(std::string_view terminal_type) {
    std::string name = lower_case(terminal_type);
    for (std::string_view prefix : kUtf8Prefixes) {
        if (name.starts_with(prefix)) return TerminalKind::Utf8;
    }
    for (std::string_view family : kUtf8Families) {
        if (names_family(name, family)) return TerminalKind::Utf8;
    }
    if (is_vt1xx_or_vt2xx(name)) return TerminalKind::Utf8;
    return TerminalKind::Bbs;
}

TerminalKind choose_terminal_kind(std::optional<TerminalKind> setting,
                                  const std::optional<std::string>& terminal_type) {
    if (setting) return *setting;
    if (terminal_type) return guess_terminal_kind(*terminal_type);
    return TerminalKind::Bbs;
}

void translate_output(TerminalKind kind, std::string_view bytes, std::string& out) {
    OutputEncoder(kind, false).encode(bytes, out);
}

OutputEncoder::OutputEncoder(TerminalKind kind, bool telnet) {
    passes_.fill(true);
    auto replace = [this](std::uint8_t byte, std::string_view with) {
        passes_[byte] = false;
        all_pass_ = false;
        Replacement& r = replacements_[byte];
        r.size = static_cast<std::uint8_t>(with.copy(r.bytes, sizeof r.bytes));
        if (r.size > widest_) widest_ = r.size;
    };
    if (kind != TerminalKind::Bbs) {
        replace(static_cast<std::uint8_t>(kFormFeed), kClearAndHome);
        replace(static_cast<std::uint8_t>(kDelete), "?");
    }
    if (kind == TerminalKind::Utf8) {
        for (int b = static_cast<int>(kDelete); b < 256; ++b) {
            std::string glyph;
            append_utf8(glyph, cp437_glyph(static_cast<std::uint8_t>(b)));
            replace(static_cast<std::uint8_t>(b), glyph);
        }
    } else if (telnet) {
        replace(0xFF, "\xFF\xFF");  // UTF-8 holds no 255 to double
    }
    int high = 0;
    for (int b = 128; b < 256; ++b) {
        if (!passes_[static_cast<std::size_t>(b)]) ++high;
    }
    const bool high_replaced = high == 128;
    std::size_t lone = 0;
    by_words_ = true;
    for (int b = 0; b < 256; ++b) {
        if (passes_[static_cast<std::size_t>(b)] || (b >= 128 && high_replaced)) continue;
        if (lone == lone_.size()) {
            by_words_ = false;
            break;
        }
        lone_[lone++] = in_every_byte(static_cast<std::uint8_t>(b));
    }
    if (high_replaced) high_mask_ = in_every_byte(0x80);
    lone_count_ = lone;
}

void OutputEncoder::encode(std::string_view bytes, std::string& out) const {
    if (all_pass_) {
        out.append(bytes);
        return;
    }
    std::size_t size = out.size();
    out.resize(size + room_for(bytes.size()));
    char* end = encode_into(bytes, out.data() + size);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

template <std::size_t Lone>
char* OutputEncoder::encode_by_words(const char* p, const char* end, char* out) const {
    // Text is mostly bytes that pass (letters, colour strings): eight at a
    // time while none of them is replaced, the last bytes of a longer text
    // in its last word; a text shorter than a word byte by byte.
    const auto size = static_cast<std::size_t>(end - p);
    if (size >= 8) {
        const char* words_end = p + (size & ~std::size_t{7});
        for (; p < words_end; p += 8) {
            if (replaced_in<Lone>(load_eight(p)) == 0) {
                std::memcpy(out, p, 8);
                out += 8;
                continue;
            }
            for (int i = 0; i < 8; ++i)
                encode_one(p[i], out);
        }
        const auto rest = static_cast<std::size_t>(end - p);
        if (rest > 0 && replaced_in<Lone>(load_eight(end - 8)) == 0) {
            std::memcpy(out, p, rest);
            return out + rest;
        }
    }
    for (; p < end; ++p)
        encode_one(*p, out);
    return out;
}

char* OutputEncoder::encode_into(std::string_view bytes, char* out) const {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    if (all_pass_) {
        if (p != end) std::memcpy(out, p, bytes.size());
        return out + bytes.size();
    }
    // One loop for each number of replaced bytes below 128 (one for a bbs
    // terminal over telnet, 255): none of them tests a byte it need not.
    if (by_words_) {
        switch (lone_count_) {
            case 0:
                return encode_by_words<0>(p, end, out);
            case 1:
                return encode_by_words<1>(p, end, out);
            case 2:
                return encode_by_words<2>(p, end, out);
            default:
                return encode_by_words<3>(p, end, out);
        }
    }
    for (; p < end; ++p)
        encode_one(*p, out);
    return out;
}

void TerminalInput::translate(std::string_view bytes, std::string& out) {
    if (kind_ == TerminalKind::Bbs) {
        out.append(bytes);
        return;
    }
    for (char c : bytes) {
        if (kind_ == TerminalKind::Ansi) {
            out.push_back(c == kDelete ? kBackspace : c);
            continue;
        }
        std::optional<char32_t> ch = decoder_.push(static_cast<std::uint8_t>(c));
        if (!ch) continue;
        if (*ch < 128) {
            out.push_back(*ch == static_cast<char32_t>(kDelete) ? kBackspace
                                                                : static_cast<char>(*ch));
            continue;
        }
        int byte = cp437_byte_for(*ch);
        if (byte >= 0) out.push_back(static_cast<char>(byte));
    }
}

}  // namespace kypran
