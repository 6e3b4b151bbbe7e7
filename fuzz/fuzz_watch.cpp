// The watch channel's decoder on arbitrary bytes from either end. The first
// byte picks the end (low bit) and the size of the pieces the rest comes in.
// Whatever is taken must encode back to exactly the bytes it came from, and
// a stream in error takes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/watch_protocol.h"

namespace kypran::watch {
namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_watch: %s\n", what);
    std::abort();
}

std::string encoded(const Message& m) {
    struct Encode {
        std::string operator()(const Info& v) const { return encode(v); }
        std::string operator()(const Screen& v) const { return encode_screen(v); }
        std::string operator()(const Ended& v) const { return encode(v); }
        std::string operator()(const Refused& v) const { return encode(v); }
        std::string operator()(const Attach& v) const { return encode(v); }
        std::string operator()(const Key& v) const { return encode_key(v.key); }
        std::string operator()(const Detach& v) const { return encode(v); }
        std::string operator()(const InfoRequest& v) const { return encode(v); }
    };
    return std::visit(Encode{}, m);
}

}  // namespace
}  // namespace kypran::watch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kypran::watch;
    if (size == 0) return 0;
    From from = (data[0] & 1) != 0 ? From::Watcher : From::Door;
    std::size_t piece = 1 + (data[0] >> 1);
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    Decoder decoder(from);
    std::string taken;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        bool fed = decoder.feed(input.substr(at, piece));
        Message m;
        while (decoder.next(m))
            taken += encoded(m);
        if (!fed) break;
    }
    if (taken.size() + decoder.buffered() > input.size() ||
        input.substr(0, taken.size()) != taken) {
        fail("a message does not encode back to the bytes it came from");
    }
    if (decoder.failed()) {
        if (decoder.buffered() != 0) fail("a stream in error still holds bytes");
    } else if (taken.size() + decoder.buffered() != input.size()) {
        fail("bytes were lost without an error");
    }
    if (decoder.buffered() > kHeaderSize + kScreenPayloadSize) fail("more buffered than a message");
    return 0;
}
