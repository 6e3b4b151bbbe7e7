/*
 * Turns messages into framed bytes and received bytes back into checked messages. The encoders
 * build a payload with put_number and put_text and hand it to framed. Decoder::feed gathers bytes,
 * checks each header against kLimits and passes whole payloads to take_message, which checks the
 * content and queues the result for next. Field order and width are written down twice, in encoder
 * and decoder, so both must change together.
 */
#include "core/watch_protocol.h"

#include <algorithm>

#include "core/scan_codes.h"

namespace kypran::watch {

namespace {

// The values go out as the first byte of a message, so both ends must agree on them. A new type
// also needs a row in kLimits and a case in take_message.
enum Type : std::uint8_t {
    kInfo = 'I',
    kScreen = 'S',
    kEnded = 'E',
    kRefused = 'R',
    kAttach = 'A',
    kKey = 'K',
    kDetach = 'D',
    kInfoRequest = 'Q',
};

// Version, node, minutes left, start time and pid take 19 bytes. With two texts of a length byte
// and up to 80 bytes, the longest info payload is 19 + 2 * 81 = 181.
constexpr std::size_t kInfoFixed = 1 + 2 + 4 + 8 + 4;
constexpr std::size_t kMaxInfoPayload = kInfoFixed + 2 * (1 + kMaxInfoText);

struct Limit {
    std::uint8_t type;
    From from;
    std::size_t max_payload;
};
// Type and sender must both match a row, so a screen sent by a watcher counts as an unknown type.
// The sizes are upper bounds only: a payload that is too short is caught when it is decoded.
constexpr Limit kLimits[] = {
    {kInfo, From::Door, kMaxInfoPayload},
    {kScreen, From::Door, kScreenPayloadSize},
    {kEnded, From::Door, 1 + kMaxReasonText},
    {kRefused, From::Door, 1 + kMaxReasonText},
    {kAttach, From::Watcher, 0},
    {kKey, From::Watcher, 2},
    {kDetach, From::Watcher, 0},
    {kInfoRequest, From::Watcher, 0},
};

// The length field has two bytes, so a payload must stay below 65536 bytes. A screen's 4003 bytes
// give 0x0F and 0xA3.
std::string framed(std::uint8_t type, std::string_view payload) {
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
    out.append(payload);
    return out;
}

// Writes the lowest bytes of value, highest first: 258 in 2 bytes becomes 1, 2. Bits above them
// are dropped.
void put_number(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, std::string_view text, std::size_t limit) {
    text = text.substr(0, limit);
    out.push_back(static_cast<char>(text.size()));
    out.append(text);
}

// Reads a payload front to back; any read past its end marks it bad.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    // A short read gives 0, which looks like a real 0, so whole() has to be asked at the end.
    std::uint64_t number(int bytes) {
        if (!have(static_cast<std::size_t>(bytes))) return 0;
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | static_cast<std::uint8_t>(bytes_[at_++]);
        return value;
    }
    std::string text(std::size_t limit) {
        std::size_t n = static_cast<std::size_t>(number(1));
        if (n > limit || !have(n)) {
            bad_ = true;
            return {};
        }
        std::string out(bytes_.substr(at_, n));
        at_ += n;
        return out;
    }
    // True when every byte was read and no read ran short.
    bool whole() const { return !bad_ && at_ == bytes_.size(); }

  private:
    bool have(std::size_t n) {
        // at_ moves only after a successful check and so never passes the size, which keeps the
        // subtraction from wrapping round. bad_ is never cleared: after one short read the later
        // ones fail too.
        if (bytes_.size() - at_ < n) bad_ = true;
        return !bad_;
    }
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool bad_ = false;
};

// The version is read first because the layout behind it may differ in another version. On false,
// info may be partly filled and must be dropped.
bool decode_info(std::string_view payload, Info& info, bool& other_version) {
    Reader r(payload);
    other_version = r.number(1) != kProtocolVersion;
    if (other_version) return false;
    info.node = static_cast<int>(r.number(2));
    // Going through 32 unsigned bits brings the sign back: 0xFFFFFFFF becomes -1.
    info.minutes_left = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.number(4)));
    info.started_at = static_cast<std::int64_t>(r.number(8));
    info.pid = static_cast<std::int64_t>(r.number(4));
    info.caller = r.text(kMaxInfoText);
    info.line = r.text(kMaxInfoText);
    return r.whole();
}

// Builds the screen through its own calls, so the result is a screen the door
// could have drawn: the whole screen as the window, each cell in its colours.
bool decode_screen(std::string_view payload, Screen& screen) {
    if (payload.size() != kScreenPayloadSize) return false;
    std::size_t cells = Screen::kRows * Screen::kColumns * 2;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(payload[i]); };
    int row = byte(cells), column = byte(cells + 1), visible = byte(cells + 2);
    // The cursor may stand one column past the last, at 81, but not one row past the last.
    if (row < 1 || row > Screen::kRows || column < 1 || column > Screen::kColumns + 1 ||
        visible > 1) {
        return false;
    }
    screen.set_text_window(1, Screen::kRows);
    for (int r = 1; r <= Screen::kRows; ++r) {
        screen.locate(r, 1);
        for (int c = 1; c <= Screen::kColumns; ++c) {
            std::size_t at = static_cast<std::size_t>(((r - 1) * Screen::kColumns + (c - 1)) * 2);
            std::uint8_t ch = byte(at), colours = byte(at + 1);
            // A cell holds a glyph: writing any other byte would clear the window or move the
            // cursor.
            if (!Screen::is_glyph(static_cast<char>(ch))) return false;
            // The low four bits are the foreground, the high four the background: 0x1E is 14 on 1.
            screen.set_color(colours & 15, colours >> 4);
            screen.write_text(std::string_view(reinterpret_cast<const char*>(&ch), 1));
        }
    }
    // The message carries no current colour, so a fixed one is set. The cursor comes last because
    // writing the cells moved it.
    screen.set_color(7, 0);
    screen.locate(row, column, visible);
    return true;
}

}  // namespace

bool is_keyboard_key(std::string_view key) {
    if (key.size() == 1) return key[0] != '\0';
    if (key.size() != 2 || key[0] != '\0') return false;
    auto scan = static_cast<std::uint8_t>(key[1]);
    return std::find(scan::kAll.begin(), scan::kAll.end(), scan) != scan::kAll.end();
}

std::string encode(const Info& info) {
    std::string p;
    p.push_back(static_cast<char>(kProtocolVersion));
    // Values out of range are clamped, not cut to their low bytes: node 70000 goes out as 65535
    // instead of 4464.
    put_number(p, static_cast<std::uint64_t>(std::clamp(info.node, 0, 0xFFFF)), 2);
    put_number(p, static_cast<std::uint32_t>(info.minutes_left), 4);
    put_number(p, static_cast<std::uint64_t>(info.started_at), 8);
    put_number(p, static_cast<std::uint64_t>(std::clamp<std::int64_t>(info.pid, 0, 0xFFFFFFFF)), 4);
    put_text(p, info.caller, kMaxInfoText);
    put_text(p, info.line, kMaxInfoText);
    return framed(kInfo, p);
}

std::string encode_screen(const Screen& screen) {
    std::string p;
    p.reserve(kScreenPayloadSize);
    for (int r = 1; r <= Screen::kRows; ++r) {
        for (int c = 1; c <= Screen::kColumns; ++c) {
            const Cell& cell = screen.cell(r, c);
            p.push_back(static_cast<char>(cell.ch));
            p.push_back(static_cast<char>((cell.fg & 15) | ((cell.bg & 15) << 4)));
        }
    }
    p.push_back(static_cast<char>(screen.cursor_row()));
    p.push_back(static_cast<char>(screen.cursor_column()));
    p.push_back(static_cast<char>(screen.cursor_visible() ? 1 : 0));
    return framed(kScreen, p);
}

std::string encode(const Ended& ended) {
    std::string p;
    put_text(p, ended.how, kMaxReasonText);
    return framed(kEnded, p);
}

std::string encode(const Refused& refused) {
    std::string p;
    put_text(p, refused.reason, kMaxReasonText);
    return framed(kRefused, p);
}

std::string encode(const Attach&) {
    return framed(kAttach, {});
}

std::string encode_key(std::string_view key) {
    return is_keyboard_key(key) ? framed(kKey, key) : std::string();
}

std::string encode(const Detach&) {
    return framed(kDetach, {});
}

std::string encode(const InfoRequest&) {
    return framed(kInfoRequest, {});
}

// Keeps the first reason only. A non-empty error_ is what marks the decoder as failed, so why must
// not be empty. The payload given to take_message is a view into partial_, so it must not be read
// after this call. Messages already in ready_ stay there.
bool Decoder::fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    partial_.clear();
    return false;
}

// Walks through partial_ with an offset and erases the handled bytes once, at the end. 'K', 0, 2
// and one key byte stay buffered until the second key byte comes; several whole messages in one
// call are all queued.
bool Decoder::feed(std::string_view bytes) {
    if (failed()) return false;
    partial_.append(bytes);
    std::size_t at = 0;
    while (partial_.size() - at >= kHeaderSize) {
        auto type = static_cast<std::uint8_t>(partial_[at]);
        std::size_t length = static_cast<std::size_t>(static_cast<std::uint8_t>(partial_[at + 1]))
                                 << 8 |
                             static_cast<std::uint8_t>(partial_[at + 2]);
        const Limit* limit = nullptr;
        for (const Limit& l : kLimits) {
            if (l.type == type && l.from == from_) limit = &l;
        }
        if (limit == nullptr) return fail("a message of an unknown type");
        if (length > limit->max_payload) return fail("a message longer than its kind allows");
        if (partial_.size() - at - kHeaderSize < length) break;
        if (!take_message(type, std::string_view(partial_).substr(at + kHeaderSize, length))) {
            return false;
        }
        at += kHeaderSize + length;
    }
    partial_.erase(0, at);
    return true;
}

bool Decoder::take_message(std::uint8_t type, std::string_view payload) {
    switch (type) {
        case kInfo: {
            Info info;
            bool other_version = false;
            if (!decode_info(payload, info, other_version)) {
                return fail(other_version ? "a door of another version"
                                          : "a malformed info message");
            }
            ready_.emplace_back(std::move(info));
            return true;
        }
        case kScreen: {
            Screen screen;
            if (!decode_screen(payload, screen)) return fail("a malformed screen");
            ready_.emplace_back(screen);
            return true;
        }
        case kEnded:
        case kRefused: {
            Reader r(payload);
            std::string text = r.text(kMaxReasonText);
            if (!r.whole()) return fail("a malformed text");
            if (type == kEnded) {
                ready_.emplace_back(Ended{std::move(text)});
            } else {
                ready_.emplace_back(Refused{std::move(text)});
            }
            return true;
        }
        case kKey:
            // The table only limits a key to 2 bytes; an empty payload, a lone zero byte and an
            // unknown scan code are refused here.
            if (!is_keyboard_key(payload)) return fail("a key no keyboard gives");
            ready_.emplace_back(Key{std::string(payload)});
            return true;
        case kAttach:
            ready_.emplace_back(Attach{});
            return true;
        case kDetach:
            ready_.emplace_back(Detach{});
            return true;
        case kInfoRequest:
            ready_.emplace_back(InfoRequest{});
            return true;
        default:
            return fail("a message of an unknown type");
    }
}

// Goes on giving the messages completed before an error. When none is ready, message is left as it
// was.
bool Decoder::next(Message& message) {
    if (ready_.empty()) return false;
    message = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

}  // namespace kypran::watch
