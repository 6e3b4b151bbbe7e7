// Telnet on the caller's line from arbitrary bytes. The first byte chooses:
// even, the rest is raw wire bytes (junk, partial sequences); odd, the rest
// describes a client that mixes data with well-formed commands, whose data
// must come through exactly. Each input is fed whole and again in small
// pieces: the data and the answers may not depend on where reads split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/telnet_session.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/pieces.h"

namespace kypran::fuzz {
namespace {

constexpr char kIac = '\xFF';
constexpr unsigned char kSb = 250, kSe = 240, kWill = 251;
struct Fed {
    std::string data;
    std::string output;
};

// Pieces of 1 to 8 bytes, their sizes drawn from the input itself.
Fed feed(std::string_view wire, bool split) {
    TelnetSession t;
    t.start();
    Fed fed;
    if (!split) {
        fed.data = t.receive(wire);
    } else {
        in_pieces(wire, [&](std::string_view piece) { fed.data += t.receive(piece); });
    }
    fed.output = t.take_output();
    return fed;
}

// The data a client's bytes stand for: CR LF and CR NUL as one CR.
std::string as_caller_data(std::string_view bytes) {
    std::string out;
    bool after_cr = false;
    for (char c : bytes) {
        if (after_cr && (c == '\n' || c == '\0')) {
            after_cr = false;
            continue;
        }
        out.push_back(c);
        after_cr = c == '\r';
    }
    return out;
}

void append_escaped(std::string& wire, std::string_view bytes) {
    for (char c : bytes) {
        wire.push_back(c);
        if (c == kIac) wire.push_back(kIac);
    }
}

// Builds a client's stream from the input: data runs and commands in turn.
void client_stream(std::string_view in, std::string& wire, std::string& data) {
    std::size_t at = 0;
    auto next = [&]() -> unsigned char { return at < in.size() ? in[at++] : 0; };
    auto take = [&](std::size_t n) {
        std::string_view s = in.substr(std::min(at, in.size()), n);
        at += s.size();
        return s;
    };
    while (at < in.size()) {
        unsigned char kind = next() % 5;
        if (kind == 0) {
            std::string_view run = take(next() % 16);
            append_escaped(wire, run);
            data.append(run);
        } else if (kind == 1) {
            wire += {kIac, static_cast<char>(kWill + next() % 4), static_cast<char>(next())};
        } else if (kind == 2) {
            wire += {kIac, static_cast<char>(kSb), static_cast<char>(next())};
            append_escaped(wire, take(next() % 24));
            wire += {kIac, static_cast<char>(kSe)};
        } else if (kind == 3) {
            // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
            wire += {kIac, static_cast<char>(241 + next() % 9)};
        } else {
            wire += {kIac, static_cast<char>(kWill), 24, kIac, static_cast<char>(kSb), 24, 0};
            append_escaped(wire, take(next() % 12));
            wire += {kIac, static_cast<char>(kSe)};
        }
    }
}

}  // namespace
}  // namespace kypran::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kypran;
    using namespace kypran::fuzz;
    if (size == 0) return 0;
    std::string_view input = as_text(data, size);
    bool client = (input[0] & 1) != 0;
    input.remove_prefix(1);

    std::string wire, want;
    if (client) {
        client_stream(input, wire, want);
        want = as_caller_data(want);
    } else {
        wire = std::string(input);
        if (wire.find(kIac) == std::string::npos) want = as_caller_data(wire);
    }

    Fed whole = feed(wire, false);
    Fed pieces = feed(wire, true);
    require(whole.data == pieces.data, "the data depends on where the reads split");
    require(whole.output == pieces.output, "the answers depend on where the reads split");
    require(whole.data.size() <= wire.size(), "more data than wire bytes");
    if (client || wire.find(kIac) == std::string::npos) {
        require(whole.data == want, "the client's data did not come through exactly");
    }

    // Sending: 255 doubled and nothing else changed.
    TelnetSession t;
    t.send(wire);
    std::string expected;
    append_escaped(expected, wire);
    require(t.take_output() == expected, "send changed more than byte 255");
    return 0;
}
