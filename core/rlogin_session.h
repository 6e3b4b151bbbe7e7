// rlogin on the caller's line: the client's opening strings, then the
// window-size messages it puts among the caller's bytes, and the rules for
// who may call. No I/O: the line layer reads the socket and hands the bytes
// through here, so every byte can be fed and checked alone.
//
// The client opens with "\0 client-user \0 server-user \0 terminal/speed \0";
// after it the connection is 8-bit clean, except that a window-size message
// (FF FF 's' 's', then rows, columns, x and y pixels, each 16 bits high byte
// first) may come at any point of the caller's bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/telnet_session.h"

namespace kypran {

struct RloginHandshake {
    std::string client_user;
    std::string server_user;
    std::string terminal;  // as sent, e.g. "xterm-256color/38400"
};

enum class HandshakeState { Pending, Done, Malformed };

// Longest field taken (a name, a terminal); a longer one is malformed.
constexpr std::size_t kMaxHandshakeField = 256;

class RloginHandshakeParser {
  public:
    // Takes wire bytes and returns how many belong to the handshake; after
    // Done the rest are the caller's. Nothing is taken once Done or Malformed.
    std::size_t feed(std::string_view bytes);
    HandshakeState state() const { return state_; }
    // Complete once state() is Done.
    const RloginHandshake& handshake() const { return handshake_; }

  private:
    HandshakeState state_ = HandshakeState::Pending;
    int field_ = -1;  // -1: the leading NUL is awaited
    RloginHandshake handshake_;
};

// Takes the window-size messages out of the caller's bytes, also when a
// message is split across reads. FF FF followed by anything but "ss" is data.
class RloginWindowFilter {
  public:
    // Appends the caller's bytes among wire to out.
    void filter(std::string_view wire, std::string& out);
    // The last window size told, and how many were told so far.
    const std::optional<WindowSize>& window_size() const { return window_; }
    std::uint64_t messages() const { return messages_; }

  private:
    std::string pending_;  // the start of what may be a message
    std::optional<WindowSize> window_;
    std::uint64_t messages_ = 0;
};

// The line's rlogin stage: the handshake first, then the filter.
class RloginSession {
  public:
    // The caller's bytes among wire (none before the handshake is Done).
    std::string receive(std::string_view wire);
    HandshakeState state() const { return handshake_.state(); }
    const RloginHandshake& handshake() const { return handshake_.handshake(); }
    const std::optional<WindowSize>& window_size() const { return window_.window_size(); }

  private:
    RloginHandshakeParser handshake_;
    RloginWindowFilter window_;
};

// A server-user name with an optional leading board tag: "[TAG]Ann Caller"
// or "[TAG] Ann Caller" is the caller "Ann Caller" of board "TAG".
struct RloginCaller {
    std::string board_tag;  // empty without a tag
    std::string name;
};
RloginCaller split_board_tag(std::string_view server_user);

// "xterm/38400": the terminal before the slash, the speed after it.
struct RloginTerminal {
    std::string terminal;
    std::string speed;
};
RloginTerminal split_terminal(std::string_view text);

// An address, IPv4 held as IPv4-mapped IPv6 (::ffff:a.b.c.d).
using IpAddress = std::array<std::uint8_t, 16>;
// Dotted IPv4 or textual IPv6 (with "::" and a dotted tail); false when it is neither.
bool parse_ip_address(std::string_view text, IpAddress& out);

// The peers allowed to call: addresses and prefixes ("10.0.0.0/8",
// "fd00::/8"), comma separated, blanks around them allowed.
class PeerList {
  public:
    // Loopback only: 127.0.0.0/8 and ::1.
    PeerList();
    // False with the entry that is wrong in error; the list is then as before.
    bool parse(std::string_view text, std::string& error);
    bool allows(const IpAddress& peer) const;

  private:
    struct Entry {
        IpAddress address{};
        int prefix = 128;
    };
    std::array<Entry, 64> entries_{};
    std::size_t count_ = 0;
};

// The two texts are the same, compared in a time that does not depend on
// where they first differ.
bool same_secret(std::string_view given, std::string_view secret);

}  // namespace kypran
