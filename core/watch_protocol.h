// The messages between a running door and a SysOp's watcher, as bytes. No I/O:
// the channel and the watcher move the bytes, this only frames and checks them.
//
// Every message is a type byte, a payload length (two bytes, high byte first)
// and the payload. Numbers in a payload are big-endian; a text is a length
// byte and its code page 437 bytes.
//
//   door -> watcher                       watcher -> door
//   'I' info     (who is on, for --who)   'A' attach (watch and type)
//   'S' screen   (the whole 80x25 frame)  'K' key (as the local keyboard gives it)
//   'E' ended    (how the call ended)     'D' detach (the door goes on)
//   'R' refused  (why the door hung up)   'Q' info request (a --who query)
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <variant>

#include "core/screen.h"

namespace kypran::watch {

// An info message of another version is refused: door and watcher come from one build.
constexpr std::uint8_t kProtocolVersion = 1;
constexpr std::size_t kMaxInfoText = 80;     // caller's name, kind of line
constexpr std::size_t kMaxReasonText = 160;  // how a call ended, why a watcher is refused
constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kScreenPayloadSize = Screen::kRows * Screen::kColumns * 2 + 3;

struct Info {
    int node = 0;                 // 0-65535
    std::string caller;           // as the drop file gives it
    std::string line;             // kind of line: "LOCAL", "stdio", "COM1 /dev/ttyS0", ...
    int minutes_left = 0;         // may be negative at the very end
    std::int64_t started_at = 0;  // system seconds
    std::int64_t pid = 0;         // 0 - 2^32-1
    bool operator==(const Info&) const = default;
};
struct Ended {
    std::string how;
};
struct Refused {
    std::string reason;
};
struct Attach {};
struct Key {
    std::string key;  // one byte 1-255, or byte 0 and a scan code
};
struct Detach {};
struct InfoRequest {};

using Message = std::variant<Info, Screen, Ended, Refused, Attach, Key, Detach, InfoRequest>;

// The encoders cut texts to their limits. encode_key gives an empty string for
// a key the local keyboard could not give (see is_keyboard_key).
std::string encode(const Info& info);
std::string encode_screen(const Screen& screen);
std::string encode(const Ended& ended);
std::string encode(const Refused& refused);
std::string encode(const Attach&);
std::string encode_key(std::string_view key);
std::string encode(const Detach&);
std::string encode(const InfoRequest&);

// One byte 1-255, or byte 0 with the scan code of a key the local console
// decodes (F1-F12, arrows, Home, End, Page Up and Down, Insert, Delete).
bool is_keyboard_key(std::string_view key);

// Which end's messages a decoder takes: the door's, or a watcher's.
enum class From { Door, Watcher };

// Splits bytes received in any pieces into checked messages. A message of a
// type the other end may not send, a length above that type's limit (known at
// once from the header, so nothing oversized is buffered), a bad payload or an
// info message of another version puts the decoder in error for good.
class Decoder {
  public:
    explicit Decoder(From from) : from_(from) {}

    // Takes the bytes; false once in error (the stream cannot be resynchronised).
    bool feed(std::string_view bytes);
    // The oldest complete message not yet taken.
    bool next(Message& message);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // Bytes of an incomplete message held back.
    std::size_t buffered() const { return partial_.size(); }

  private:
    bool fail(std::string why);
    bool take_message(std::uint8_t type, std::string_view payload);

    From from_;
    std::string partial_;
    std::deque<Message> ready_;
    std::string error_;
};

}  // namespace kypran::watch
