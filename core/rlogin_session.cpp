/*
 * Splits an rlogin client's byte stream into opening fields, window sizes and the caller's own
 * bytes, and decides which peers match an address list. RloginSession::receive passes wire bytes
 * to the handshake parser until it is Done, then sends what follows, even from the same read,
 * through the window filter. Both keep their state between calls, so a read may end at any byte.
 * Addresses are all reduced to 16 bytes, which lets PeerList match IPv4 and IPv6 with one prefix
 * test.
 */
#include "core/rlogin_session.h"

#include <vector>

namespace kypran {

namespace {

constexpr int kFields = 3;  // client-user, server-user, terminal/speed
constexpr std::string_view kWindowMagic =
    "\xFF\xFF"
    "ss";
constexpr std::size_t kWindowMessageSize = 12;  // the magic and four 16-bit fields

// Any n past 1 gives the terminal, so callers keep n within 0 to kFields - 1; feed does, as it
// stops once field_ reaches kFields.
std::string* field(RloginHandshake& h, int n) {
    switch (n) {
        case 0:
            return &h.client_user;
        case 1:
            return &h.server_user;
        default:
            return &h.terminal;
    }
}

// The casts matter where char is signed: 0xFF would otherwise widen to -1 and spoil the result.
// Bytes 00 50 give 80. The caller makes sure that at + 1 is within bytes.
int field16(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool parse_decimal(std::string_view text, int largest, int& out) {
    // Three digits at most keep n under 1000, so it cannot overflow. Leading zeros are accepted
    // and still read as decimal: "010" is 10.
    if (text.empty() || text.size() > 3) return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > largest) return false;
    out = n;
    return true;
}

bool parse_ipv4(std::string_view text, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = text.find('.');
        // The first three numbers must have a dot after them and the fourth must not, so "1.2.3"
        // fails at i = 2 and "1.2.3.4.5" at i = 3. Bytes already written to out stay there on
        // failure, so callers pass a scratch buffer.
        if ((i < 3) != (dot != std::string_view::npos)) return false;
        int n = 0;
        if (!parse_decimal(text.substr(0, dot), 255, n)) return false;
        out[i] = static_cast<std::uint8_t>(n);
        text = i < 3 ? text.substr(dot + 1) : std::string_view{};
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 16-bit groups of one side of "::"; a dotted tail counts as two.
bool ipv6_groups(std::string_view text, bool last_side, std::vector<std::uint16_t>& out) {
    // An empty side is no groups at all, as on both sides of "::". Without "::" the caller's
    // demand for 8 groups still turns it down.
    if (text.empty()) return true;
    for (;;) {
        std::size_t colon = text.find(':');
        std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && last_side &&
            group.find('.') != std::string_view::npos) {
            std::uint8_t v4[4];
            if (!parse_ipv4(group, v4)) return false;
            out.push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
            out.push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
            return true;
        }
        if (group.empty() || group.size() > 4) return false;
        unsigned value = 0;
        for (char c : group) {
            int d = hex_digit(c);
            if (d < 0) return false;
            value = value << 4 | static_cast<unsigned>(d);
        }
        out.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) return true;
        // After a trailing colon the text is empty, and the next turn rejects it as an empty
        // group.
        text.remove_prefix(colon + 1);
    }
}

bool parse_ipv6(std::string_view text, IpAddress& out) {
    std::size_t gap = text.find("::");
    std::vector<std::uint16_t> head, tail;
    if (gap == std::string_view::npos) {
        if (!ipv6_groups(text, true, head) || head.size() != 8) return false;
    } else {
        // Searching from gap + 1 finds a second "::" and also the overlapping one in ":::".
        if (text.find("::", gap + 1) != std::string_view::npos) return false;
        if (!ipv6_groups(text.substr(0, gap), false, head)) return false;
        if (!ipv6_groups(text.substr(gap + 2), true, tail)) return false;
        // The gap has to stand for at least one zero group, hence 7 and not 8. This also keeps the
        // writes below inside the 16 bytes.
        if (head.size() + tail.size() > 7) return false;
    }
    IpAddress a{};
    std::size_t at = 0;
    for (std::uint16_t g : head) {
        a[at++] = static_cast<std::uint8_t>(g >> 8);
        a[at++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    // The tail is set against the end and the bytes between stay zero. For "fd00::1" the head
    // fills bytes 0 and 1, and the tail starts at 16 - 2 = 14.
    at = 16 - tail.size() * 2;
    for (std::uint16_t g : tail) {
        a[at++] = static_cast<std::uint8_t>(g >> 8);
        a[at++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    out = a;
    return true;
}

bool in_prefix(const IpAddress& address, const IpAddress& network, int prefix) {
    for (int bit = 0; bit < prefix; ++bit) {
        int mask = 0x80 >> (bit % 8);
        if ((address[static_cast<std::size_t>(bit / 8)] & mask) !=
            (network[static_cast<std::size_t>(bit / 8)] & mask)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::size_t RloginHandshakeParser::feed(std::string_view bytes) {
    std::size_t used = 0;
    while (used < bytes.size() && state_ == HandshakeState::Pending) {
        char c = bytes[used++];
        if (field_ < 0) {
            if (c != '\0') {
                state_ = HandshakeState::Malformed;
                break;
            }
            field_ = 0;
            continue;
        }
        if (c == '\0') {
            // A NUL ends the current field, so two in a row leave an empty field, which is
            // accepted. The third one ends the handshake and the loop, leaving later bytes
            // uncounted.
            if (++field_ == kFields) state_ = HandshakeState::Done;
            continue;
        }
        std::string* f = field(handshake_, field_);
        // Checked before the byte is added: a field of exactly kMaxHandshakeField bytes passes,
        // and one more makes the handshake malformed.
        if (f->size() == kMaxHandshakeField) {
            state_ = HandshakeState::Malformed;
            break;
        }
        f->push_back(c);
    }
    return used;
}

void RloginWindowFilter::filter(std::string_view wire, std::string& out) {
    for (char c : wire) {
        if (pending_.empty()) {
            if (c == kWindowMagic[0]) {
                pending_.push_back(c);
            } else {
                out.push_back(c);
            }
            continue;
        }
        pending_.push_back(c);
        std::size_t n = pending_.size();
        // Only the four magic bytes are compared; the eight after them may hold any value, FF
        // included.
        if (n <= kWindowMagic.size() && c != kWindowMagic[n - 1]) {
            // Not a message: the first byte is data, the rest is looked at again.
            std::string rest = pending_.substr(1);
            out.push_back(pending_[0]);
            pending_.clear();
            // The rest may itself begin a message. With FF FF FF 's' 's', the third FF breaks the
            // match, one FF goes out, and the other two are pending again when the 's' comes.
            // pending_ must be cleared first, and the recursion ends because rest is at most three
            // bytes and shrinks each time.
            filter(rest, out);
            continue;
        }
        if (n < kWindowMessageSize) continue;
        WindowSize size;
        // Rows follow the magic at offset 4 and columns at 6, so 00 18 00 50 is 24 rows by 80
        // columns. The pixel sizes at 8 and 10 are dropped.
        size.rows = field16(pending_, 4);
        size.columns = field16(pending_, 6);
        window_ = size;
        ++messages_;
        pending_.clear();
    }
}

std::string RloginSession::receive(std::string_view wire) {
    std::string out;
    if (handshake_.state() == HandshakeState::Pending) {
        wire.remove_prefix(handshake_.feed(wire));
    }
    // After a malformed handshake every later read yields nothing.
    if (handshake_.state() != HandshakeState::Done) return out;
    window_.filter(wire, out);
    return out;
}

RloginCaller split_board_tag(std::string_view server_user) {
    RloginCaller caller;
    std::size_t close = server_user.find(']');
    // A '[' that is never closed is no tag, and the whole text stays the name.
    if (!server_user.empty() && server_user.front() == '[' && close != std::string_view::npos) {
        caller.board_tag = std::string(trimmed(server_user.substr(1, close - 1)));
        server_user.remove_prefix(close + 1);
        while (!server_user.empty() && server_user.front() == ' ')
            server_user.remove_prefix(1);
    }
    caller.name = std::string(server_user);
    return caller;
}

RloginTerminal split_terminal(std::string_view text) {
    std::size_t slash = text.find('/');
    RloginTerminal t;
    t.terminal = std::string(text.substr(0, slash));
    if (slash != std::string_view::npos) t.speed = std::string(text.substr(slash + 1));
    return t;
}

bool parse_ip_address(std::string_view text, IpAddress& out) {
    if (text.find(':') != std::string_view::npos) return parse_ipv6(text, out);
    IpAddress a{};
    a[10] = a[11] = 0xFF;
    if (!parse_ipv4(text, a.data() + 12)) return false;
    out = a;
    return true;
}

PeerList::PeerList() {
    std::string unused;
    parse("127.0.0.0/8,::1", unused);
}

bool PeerList::parse(std::string_view text, std::string& error) {
    // Entries are gathered here and copied to the members only after the last one parses, which
    // keeps the old list intact on failure.
    std::array<Entry, 64> entries{};
    std::size_t count = 0;
    // Every entry, the last one too: "a," has an empty one after its comma.
    for (bool more = true; more;) {
        std::size_t comma = text.find(',');
        std::string_view item = trimmed(text.substr(0, comma));
        more = comma != std::string_view::npos;
        text = more ? text.substr(comma + 1) : std::string_view{};
        if (item.empty()) {
            error = "an empty entry";
            return false;
        }
        if (count == entries.size()) {
            error = "more than " + std::to_string(entries.size()) + " entries";
            return false;
        }
        std::size_t slash = item.find('/');
        std::string_view address = item.substr(0, slash);
        Entry& e = entries[count];
        if (!parse_ip_address(address, e.address)) {
            error = "'" + std::string(item) + "' is not an address";
            return false;
        }
        bool v4 = address.find(':') == std::string_view::npos;
        e.prefix = 128;
        if (slash != std::string_view::npos) {
            int bits = 0;
            if (!parse_decimal(item.substr(slash + 1), v4 ? 32 : 128, bits)) {
                error = "'" + std::string(item) + "' has no prefix length of 0 to " +
                        (v4 ? "32" : "128");
                return false;
            }
            // An IPv4 prefix moves past the 96 fixed bits of the mapped form: /8 becomes 104. An
            // entry written with colons counts from the first of all 128 bits.
            e.prefix = v4 ? 96 + bits : bits;
        }
        ++count;
    }
    entries_ = entries;
    count_ = count;
    return true;
}

bool PeerList::allows(const IpAddress& peer) const {
    for (std::size_t i = 0; i < count_; ++i) {
        if (in_prefix(peer, entries_[i].address, entries_[i].prefix)) return true;
    }
    return false;
}

bool same_secret(std::string_view given, std::string_view secret) {
    // Every byte of the longer text is looked at whatever the others hold.
    std::size_t n = given.size() > secret.size() ? given.size() : secret.size();
    // The length difference has to be recorded here, because the loop reads missing bytes as zero
    // and would find "a" equal to "a" followed by a NUL.
    unsigned diff = given.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        auto a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        auto b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0u;
        diff |= a ^ b;
    }
    return diff == 0;
}

}  // namespace kypran
