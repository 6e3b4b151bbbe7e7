// The caller's terminal: how the door's code page 437 bytes are put on the
// line for it and how its keys come back. No I/O; every stage is a plain
// function of the bytes (and, for input, of a pending UTF-8 sequence).
//
//   bbs   the bytes as the door gives them, both ways (terminals made for boards)
//   ansi  a modern terminal set to code page 437: a form feed goes out as
//         ESC[2J ESC[H, and delete (127) from the caller reads as backspace (8)
//   utf8  as ansi, and every byte 127-255 goes out as the UTF-8 form of its
//         glyph (127 as the house, as the SysOp's screen draws it); UTF-8
//         from the caller reads as the byte of the same glyph, and a
//         character code page 437 lacks is dropped
//
// In ansi, 127 goes out as '?': a code page 437 terminal has no byte for its
// glyph but 127 itself, which it takes as delete and draws as nothing, so the
// row would be a column short. Bytes below 127 other than the form feed pass
// unchanged in every kind, so an escape sequence is never split or altered.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/cp437.h"
#include "core/text.h"

namespace kypran {

enum class TerminalKind { Bbs, Ansi, Utf8 };

// "bbs", "ansi" or "utf8" in any letter case. False for any other text (the
// caller decides what an unset or empty setting means).
bool parse_terminal_kind(std::string_view value, TerminalKind& out);

// The kind a telnet TERMINAL-TYPE name suggests: the names of terminals that
// speak UTF-8 by default (xterm*, vt1xx, vt2xx, linux, screen*, tmux*,
// rxvt*, putty*, alacritty, kitty, foot, st, konsole, gnome, wezterm,
// mintty, vte, any letter case) give Utf8; every other name gives Bbs.
TerminalKind guess_terminal_kind(std::string_view terminal_type);

// The setting when there is one, else the guess from the terminal type, else Bbs.
TerminalKind choose_terminal_kind(std::optional<TerminalKind> setting,
                                  const std::optional<std::string>& terminal_type);

// Appends the bytes for the caller's terminal that stand for the door's bytes.
void translate_output(TerminalKind kind, std::string_view bytes, std::string& out);

// The door's bytes as they go on the wire in one pass: the kind's output
// translation and, on a telnet line, byte 255 doubled after it.
class OutputEncoder {
  public:
    OutputEncoder(TerminalKind kind, bool telnet);
    // Appends the wire bytes for bytes.
    void encode(std::string_view bytes, std::string& out) const;
    // Writes the wire bytes for bytes at out, which has room for
    // room_for(bytes.size()); returns the end of what was written.
    char* encode_into(std::string_view bytes, char* out) const;
    // Every byte of the range goes on the wire as it is.
    bool passes(const char* p, const char* end) const {
        if (all_pass_) return true;
        if (!by_words_) return passes_by_bytes(p, end);
        switch (lone_count_) {
            case 0:
                return passes_by_words<0>(p, end);
            case 1:
                return passes_by_words<1>(p, end);
            case 2:
                return passes_by_words<2>(p, end);
            default:
                return passes_by_words<3>(p, end);
        }
    }
    // The room encode_into needs for n bytes (a few bytes past the end are
    // scratch: each replacement is copied whole).
    std::size_t room_for(std::size_t n) const { return n * widest_ + sizeof(Replacement); }

  private:
    struct Replacement {
        char bytes[7] = {};
        std::uint8_t size = 0;
    };
    void encode_one(char byte, char*& out) const {
        const auto b = static_cast<std::uint8_t>(byte);
        if (passes_[b]) {
            *out++ = byte;
            return;
        }
        const Replacement& r = replacements_[b];
        std::memcpy(out, r.bytes, sizeof r.bytes);
        out += r.size;
    }
    // Nonzero when any of eight bytes (packed in one word) is replaced: a word
    // of bytes that all pass is copied whole. A word is mostly letters: all of
    // it is looked at, each test once, for the Lone replaced bytes below 128.
    template <std::size_t Lone>
    std::uint64_t replaced_in(std::uint64_t eight) const {
        std::uint64_t hits = eight & high_mask_;
        for (std::size_t i = 0; i < Lone; ++i)
            hits |= zero_bytes(eight ^ lone_[i]);
        return hits;
    }
    template <std::size_t Lone>
    char* encode_by_words(const char* p, const char* end, char* out) const;
    // Sixteen bytes a step (the compiler's vector type: one compare for
    // each replaced byte, on any machine); a shorter range by words.
    using Sixteen = std::uint8_t __attribute__((vector_size(16)));
    template <std::size_t Lone>
    bool passes_by_words(const char* p, const char* end) const {
        const auto size = static_cast<std::size_t>(end - p);
        if (size < 16) {
            if (size < 8) return passes_by_bytes(p, end);
            return (replaced_in<Lone>(load_eight(p)) | replaced_in<Lone>(load_eight(end - 8))) == 0;
        }
        const Sixteen high = Sixteen{} + static_cast<std::uint8_t>(high_mask_);
        Sixteen hits{};
        auto look = [&](const char* at) {
            Sixteen b;
            std::memcpy(&b, at, sizeof b);
            Sixteen hit = b & high;
            for (std::size_t i = 0; i < Lone; ++i)
                hit |= static_cast<Sixteen>(b == static_cast<std::uint8_t>(lone_[i]));
            hits |= hit;
        };
        for (; p + 16 <= end; p += 16)
            look(p);
        look(end - 16);
        std::uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        return (halves[0] | halves[1]) == 0;
    }
    bool passes_by_bytes(const char* p, const char* end) const {
        bool all = true;
        for (; p < end; ++p)
            all &= passes_[static_cast<std::uint8_t>(*p)];
        return all;
    }

    std::size_t widest_ = 1;  // the most bytes one door byte becomes
    bool by_words_ = false;   // replaced_in knows the replaced bytes
    // The bytes from 128 up when every one of them is replaced (else 0), and
    // the other replaced bytes, each in every byte of a word.
    std::uint64_t high_mask_ = 0;
    std::array<std::uint64_t, 3> lone_{};
    std::size_t lone_count_ = 0;
    bool all_pass_ = true;
    std::array<bool, 256> passes_{};  // the byte goes as it is
    std::array<Replacement, 256> replacements_{};
};

// The caller's keys as the door's bytes. Keeps a UTF-8 sequence that is split
// across reads until its last byte comes.
class TerminalInput {
  public:
    explicit TerminalInput(TerminalKind kind) : kind_(kind) {}
    TerminalKind kind() const { return kind_; }
    // Appends the door's bytes for the bytes just read from the caller.
    void translate(std::string_view bytes, std::string& out);

  private:
    TerminalKind kind_;
    Utf8Decoder decoder_;
};

}  // namespace kypran
