// The door-watcher framing: what goes in comes out, in any split, and what no
// door or watcher would send is refused before it is buffered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/watch_protocol.h"

namespace kypran::watch {
namespace {

// Feeds the stream `piece` bytes at a time and drains the decoder after each feed, so messages
// come out in stream order. `piece` must be above zero, or the loop would not advance. The checks
// are EXPECT because gtest's ASSERT macros return nothing and cannot be used in a function that
// returns a value.
std::vector<Message> decode_all(From from, std::string_view bytes, std::size_t piece) {
    Decoder d(from);
    std::vector<Message> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // substr shortens the last piece by itself: 10 bytes in pieces of 3 are fed as 3, 3, 3 and
        // 1.
        EXPECT_TRUE(d.feed(bytes.substr(at, piece))) << d.error();
        Message m;
        while (d.next(m))
            out.push_back(m);
    }
    // Bytes still held here would mean a header or payload that the decoder thinks is unfinished,
    // although the stream ended on a whole message.
    EXPECT_EQ(d.buffered(), 0u);
    return out;
}

// A screen with every byte the door can put in a cell, all 256 colour pairs,
// the last cell written (wrap pending) and a hidden cursor.
Screen busy_screen() {
    Screen s;
    // The text window takes in the last row too, since the loop below writes to every row of the
    // screen.
    s.set_text_window(1, Screen::kRows);
    int n = 0;
    for (int r = 1; r <= Screen::kRows; ++r) {
        for (int c = 1; c <= Screen::kColumns; ++c, ++n) {
            // n counts cells from 0 across the rows, so the character repeats after 256 cells.
            char ch = static_cast<char>(n % 256);
            // Form feed and cursor-left are swapped for a letter because the decoder refuses a
            // screen with either in a cell, as the malformed cases below show.
            if (ch == 12 || ch == 29) ch = 'x';
            // The low four bits of n give the first colour and the next four the second: n = 18
            // gives 2 and 1, n = 255 gives 15 and 15, and n = 256 starts again at 0 and 0.
            s.set_color(n % 16, (n / 16) % 16);
            s.locate(r, c);
            s.write_text(std::string_view(&ch, 1));
        }
    }
    // Column 81 is one past the last cell and is the highest the decoder takes; 82 is among the
    // refused cases. The third argument, 0, hides the cursor.
    s.locate(25, 81, 0);
    return s;
}

// Compares what a watcher would see: the cells, the cursor's place and whether it shows. Rows and
// columns count from 1.
bool same_screen(const Screen& a, const Screen& b) {
    for (int r = 1; r <= Screen::kRows; ++r) {
        for (int c = 1; c <= Screen::kColumns; ++c) {
            if (!(a.cell(r, c) == b.cell(r, c))) return false;
        }
    }
    return a.cursor_row() == b.cursor_row() && a.cursor_column() == b.cursor_column() &&
           a.cursor_visible() == b.cursor_visible();
}

TEST(WatchProtocol, DoorMessagesComeBackWholeInAnySplit) {
    // The caller's name holds a byte above 127 and the time left is negative, so a codec that
    // mangled either sign or high bytes would fail the comparison.
    Info info{7, std::string("J\x8A SMITH", 8), "COM1 /dev/ttyS0", -2, 1'700'000'000, 4242};
    Screen screen = busy_screen();
    std::string stream = encode(info) + encode_screen(screen) + encode(Ended{"carrier lost"}) +
                         encode(Refused{"another watcher has taken over"});
    // Pieces of 1 and 3 bytes cut through headers and payloads, 4096 lets one feed hold parts of
    // several messages, and the last size feeds the stream at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        std::vector<Message> got = decode_all(From::Door, stream, piece);
        // The count is asserted first because the indexing below would otherwise run past the
        // vector. A message of the wrong type makes std::get throw, which also fails the test.
        ASSERT_EQ(got.size(), 4u) << "in pieces of " << piece;
        EXPECT_EQ(std::get<Info>(got[0]), info);
        EXPECT_TRUE(same_screen(std::get<Screen>(got[1]), screen));
        EXPECT_EQ(std::get<Ended>(got[2]).how, "carrier lost");
        EXPECT_EQ(std::get<Refused>(got[3]).reason, "another watcher has taken over");
    }
    // A cursor at the top-left, shown, comes back as such.
    Screen plain;
    plain.locate(1, 1, 1);
    auto back = decode_all(From::Door, encode_screen(plain), 5);
    EXPECT_TRUE(same_screen(std::get<Screen>(back.at(0)), plain));
}

TEST(WatchProtocol, WatcherMessagesAndTheKeysAKeyboardGives) {
    std::string stream = encode(Attach{}) + encode_key(std::string{'\0', 59}) +
                         encode_key(std::string{'\0', 68}) + encode_key("a") + encode_key("\xE1") +
                         encode(InfoRequest{}) + encode(Detach{});
    // Pieces of two bytes are shorter than the three-byte header, so no header arrives in one
    // feed.
    std::vector<Message> got = decode_all(From::Watcher, stream, 2);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_TRUE(std::holds_alternative<Attach>(got[0]));
    // A two-byte key starts with a zero byte, so the expected text is built from a character list;
    // a plain literal would end at the zero.
    EXPECT_EQ(std::get<Key>(got[1]).key, std::string({'\0', 59}));
    EXPECT_EQ(std::get<Key>(got[2]).key, std::string({'\0', 68}));
    EXPECT_EQ(std::get<Key>(got[3]).key, "a");
    EXPECT_EQ(std::get<Key>(got[4]).key, "\xE1");
    EXPECT_TRUE(std::holds_alternative<InfoRequest>(got[5]));
    EXPECT_TRUE(std::holds_alternative<Detach>(got[6]));

    // Nothing a keyboard could not give is even encoded.
    for (std::string key : {std::string(), std::string(1, '\0'), std::string{'\0', 1},
                            std::string{'\0', 59, 1}, std::string("ab")}) {
        // A refused key encodes to an empty string, so a caller that sends the result puts nothing
        // on the stream.
        EXPECT_EQ(encode_key(key), "") << "key of " << key.size() << " bytes";
    }
}

// Overlong texts are shortened and not refused: both messages still decode. The two Info texts
// share one limit, so 200 and 90 bytes come back equally long, while an ending's reason has a
// limit of its own.
TEST(WatchProtocol, TextsAreCutToTheirLimits) {
    Info info;
    info.caller = std::string(200, 'N');
    info.line = std::string(90, 'L');
    auto got = decode_all(From::Door, encode(info) + encode(Ended{std::string(300, 'e')}), 7);
    EXPECT_EQ(std::get<Info>(got.at(0)).caller, std::string(kMaxInfoText, 'N'));
    EXPECT_EQ(std::get<Info>(got.at(0)).line, std::string(kMaxInfoText, 'L'));
    EXPECT_EQ(std::get<Ended>(got.at(1)).how, std::string(kMaxReasonText, 'e'));
}

// Builds a bare header: the type, then the payload length with its high byte first. Length 10
// gives bytes 0 and 10, and 0x0203 gives 2 and 3. Lengths above 0xFFFF do not fit the two bytes.
// No payload is added, so a case can claim a length it does not deliver.
std::string header(char type, std::size_t length) {
    return std::string{type, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
}

TEST(WatchProtocol, MalformedStreamsAreRefusedForGood) {
    std::string frame = encode_screen(Screen{});
    // Offset of the first payload byte after the cells, which take two bytes each. The cursor's
    // row, column and visibility follow at cells, cells + 1 and cells + 2.
    std::size_t cells = Screen::kRows * Screen::kColumns * 2;
    // Gives a copy of a valid screen message with one payload byte changed, so the decoder can
    // object to that byte alone. Offsets 0 and 2 are the characters of the first two cells.
    auto frame_with = [&](std::size_t at, char value) {
        std::string f = frame;
        f[kHeaderSize + at] = value;
        return f;
    };
    std::string info = encode(Info{});
    std::string other_version = info;
    // The protocol version is the first payload byte of an Info message.
    other_version[kHeaderSize] = static_cast<char>(kProtocolVersion + 1);
    std::string long_name = info;  // a name length past the payload's end
    long_name[kHeaderSize + 19] = 50;

    struct Case {
        const char* what;
        From from;
        std::string bytes;
    };
    // The oversized cases send a header and no payload, so feed must fail on the claimed length
    // without waiting for more. In "ended with a short text" the frame is whole, but its text
    // claims 5 bytes and 2 follow.
    const Case cases[] = {
        {"unknown type", From::Door, header('Z', 0)},
        {"a watcher's message from the door", From::Door, encode(Attach{})},
        {"a door's message from a watcher", From::Watcher, encode(Ended{"x"})},
        {"oversized screen, refused from its header", From::Door,
         header('S', kScreenPayloadSize + 1)},
        {"oversized key", From::Watcher, header('K', 3)},
        {"oversized info", From::Door, header('I', 0xFFFF)},
        {"short screen", From::Door, header('S', 10) + std::string(10, ' ')},
        {"cursor row 0", From::Door, frame_with(cells, 0)},
        {"cursor row 26", From::Door, frame_with(cells, 26)},
        {"cursor column 82", From::Door, frame_with(cells + 1, 82)},
        {"cursor visibility 2", From::Door, frame_with(cells + 2, 2)},
        {"a form feed in a cell", From::Door, frame_with(0, 12)},
        {"a cursor-left in a cell", From::Door, frame_with(2, 29)},
        {"info of another version", From::Door, other_version},
        {"info with a text past its end", From::Door, long_name},
        {"info with bytes left over", From::Door,
         header('I', info.size() - kHeaderSize + 1) + info.substr(kHeaderSize) + "x"},
        {"ended with a short text", From::Door, header('E', 3) + std::string{5, 'a', 'b'}},
        {"empty key", From::Watcher, header('K', 0)},
        {"key byte 0 alone", From::Watcher, header('K', 1) + std::string(1, '\0')},
        {"a scan code no console gives", From::Watcher, header('K', 2) + std::string{'\0', 1}},
        {"two ordinary bytes as one key", From::Watcher, header('K', 2) + "ab"},
        {"detach with a payload", From::Watcher, header('D', 1) + "x"},
    };
    for (const Case& c : cases) {
        // A new decoder for each case, because a failed one stays failed.
        Decoder d(c.from);
        bool fed = d.feed(c.bytes);
        EXPECT_FALSE(fed) << c.what;
        EXPECT_TRUE(d.failed()) << c.what;
        // The faulty bytes are dropped, so a bad peer leaves nothing held in memory.
        EXPECT_EQ(d.buffered(), 0u) << c.what;
        // Still refused: a valid message after it is not taken.
        EXPECT_FALSE(d.feed(c.from == From::Door ? encode(Ended{}) : encode(Detach{}))) << c.what;
        Message m;
        EXPECT_FALSE(d.next(m)) << c.what;
    }
}

TEST(WatchProtocol, MessagesBeforeAFaultAreKept) {
    Decoder d(From::Watcher);
    // One feed carries a whole key and then a header claiming 9 bytes for a key. The feed reports
    // failure, yet the "q" before the fault is queued, so a caller should still drain next() after
    // a false result.
    EXPECT_FALSE(d.feed(encode_key("q") + header('K', 9)));
    Message m;
    ASSERT_TRUE(d.next(m));
    EXPECT_EQ(std::get<Key>(m).key, "q");
}

}  // namespace
}  // namespace kypran::watch
