// rlogin from the caller's side on arbitrary bytes. The first byte chooses:
// even, the rest is raw wire bytes; odd, the rest describes a client that
// sends a well-formed handshake, then the caller's keys mixed with
// window-size messages, whose keys must come through exactly and whose last
// window must be the one told. Each input is fed whole and again in small
// pieces: nothing may depend on where reads split. The peer list and the
// address parser take the same bytes as a SysOp's setting.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/rlogin_session.h"
#include "fuzz/pieces.h"

namespace kypran {
namespace {

using fuzz::in_pieces;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_rlogin: %s\n", what);
    std::abort();
}

void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

struct Fed {
    std::string data;
    HandshakeState state = HandshakeState::Pending;
    RloginHandshake handshake;
    std::optional<WindowSize> window;
};

// Pieces of 1 to 8 bytes, their sizes drawn from the input itself.
Fed feed(std::string_view wire, bool split) {
    RloginSession s;
    Fed fed;
    if (!split) {
        fed.data = s.receive(wire);
    } else {
        in_pieces(wire, [&](std::string_view piece) { fed.data += s.receive(piece); });
    }
    fed.state = s.state();
    fed.handshake = s.handshake();
    fed.window = s.window_size();
    return fed;
}

void append16(std::string& out, int v) {
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

// A client's stream from the input: a handshake of three fields without NUL,
// then key runs (FF never followed by FF: keys a caller's terminal sends
// alone) and window messages in turn.
void client_stream(std::string_view in, std::string& wire, std::string& keys,
                   std::optional<WindowSize>& window) {
    std::size_t at = 0;
    auto next = [&]() -> unsigned char { return at < in.size() ? in[at++] : 0; };
    wire.push_back('\0');
    for (int field = 0; field < 3; ++field) {
        std::size_t n = next() % 24;
        for (std::size_t i = 0; i < n; ++i) {
            char c = static_cast<char>(next());
            wire.push_back(c == '\0' ? 'x' : c);
        }
        wire.push_back('\0');
    }
    while (at < in.size()) {
        if (next() % 3 == 0) {
            WindowSize w;
            w.rows = next() << 8 | next();
            w.columns = next() << 8 | next();
            wire += "\xFF\xFFss";
            append16(wire, w.rows);
            append16(wire, w.columns);
            append16(wire, next());
            append16(wire, next());
            window = w;
            continue;
        }
        std::size_t n = next() % 16;
        for (std::size_t i = 0; i < n && at < in.size(); ++i) {
            char c = static_cast<char>(next());
            if (c == '\xFF' && !keys.empty() && keys.back() == '\xFF') c = 'y';
            if (c == '\xFF' && at >= in.size()) c = 'z';
            wire.push_back(c);
            keys.push_back(c);
        }
        // A lone FF at the end of a run is followed by a key, never a message.
        if (!keys.empty() && keys.back() == '\xFF') {
            wire.push_back('k');
            keys.push_back('k');
        }
    }
}

}  // namespace
}  // namespace kypran

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kypran;
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    bool client = (input[0] & 1) != 0;
    input.remove_prefix(1);

    std::string wire, keys;
    std::optional<WindowSize> window;
    if (client) {
        client_stream(input, wire, keys, window);
    } else {
        wire = std::string(input);
    }
    Fed whole = feed(wire, false);
    Fed pieces = feed(wire, true);
    require(whole.data == pieces.data, "the keys depend on where the reads split");
    require(whole.state == pieces.state, "the handshake depends on where the reads split");
    require(whole.window == pieces.window, "the window depends on where the reads split");
    require(whole.handshake.server_user == pieces.handshake.server_user &&
                whole.handshake.client_user == pieces.handshake.client_user &&
                whole.handshake.terminal == pieces.handshake.terminal,
            "the names depend on where the reads split");
    require(whole.data.size() <= wire.size(), "more keys than wire bytes");
    require(whole.state == HandshakeState::Done || whole.data.empty(),
            "keys before the handshake was done");
    for (const std::string* field :
         {&whole.handshake.client_user, &whole.handshake.server_user, &whole.handshake.terminal}) {
        require(field->size() <= kMaxHandshakeField, "a field past its bound");
        require(field->find('\0') == std::string::npos, "a NUL inside a field");
    }
    if (client) {
        require(whole.state == HandshakeState::Done, "a well-formed handshake was not taken");
        require(whole.data == keys, "the caller's keys did not come through exactly");
        require(whole.window == window, "the last window told is not the one kept");
    }

    RloginCaller caller = split_board_tag(whole.handshake.server_user);
    require(caller.name.size() <= whole.handshake.server_user.size(), "a name grew");
    PeerList peers;
    std::string error;
    bool parsed = peers.parse(input, error);
    require(parsed || !error.empty(), "a refused peer list without a reason");
    IpAddress address{};
    if (parse_ip_address(input, address)) {
        PeerList one;
        require(one.parse(input, error) && one.allows(address), "an address does not allow itself");
    }
    return 0;
}
