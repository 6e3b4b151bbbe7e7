// The caller's line as one pipeline: its stages in order, where held output
// goes out, and a caller who stops reading.
#include "core/line_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

#include "door/caller_line.h"
#include "door/caller_time.h"
#include "door/exits.h"
#include "door/output.h"
#include "door/palette.h"
#include "door/serial_line.h"
#include "tests/harness.h"

namespace kypran {
namespace {

// --- the stages ---

std::string wire_of(LinePipeline& p, std::string_view door_bytes) {
    p.hold(door_bytes);
    p.stage_output();
    std::string out(p.wire());
    p.written(out.size());
    return out;
}

std::string door_bytes_of(LinePipeline& p, std::string_view wire) {
    p.receive(wire);
    std::string in;
    while (p.has_input())
        in.push_back(static_cast<char>(p.next_input()));
    return in;
}

TEST(LinePipeline, WithNoStageEveryByteGoesAsItCame) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    LinePipeline p;
    EXPECT_EQ(wire_of(p, all), all);
    EXPECT_EQ(door_bytes_of(p, all), all);
}

// Translation before telnet going out, telnet before translation coming in.
TEST(LinePipeline, StagesRunInOrderBothWays) {
    using namespace std::string_literals;
    struct Case {
        TerminalKind kind;
        std::string door_out, wire_out;
        std::string wire_in, door_in;
    } cases[] = {
        // 255 doubled when it goes as it is; as UTF-8 it holds no 255 to double.
        {TerminalKind::Bbs, "\xff\f", "\xff\xff\f", "\xff\xffx\r\n", "\xffx\r"},
        {TerminalKind::Utf8, "\xff\f", "\xc2\xa0\x1b[2J\x1b[H", "\xc3\xa9\x7f\r\0"s, "\x82\b\r"},
        {TerminalKind::Ansi, "\x82", "\x82", "\x7f", "\b"},
    };
    for (const auto& c : cases) {
        LinePipeline p;
        p.set_terminal(c.kind);
        p.use_telnet(std::make_unique<TelnetSession>());
        EXPECT_EQ(wire_of(p, c.door_out), c.wire_out) << static_cast<int>(c.kind);
        EXPECT_EQ(door_bytes_of(p, c.wire_in), c.door_in) << static_cast<int>(c.kind);
    }
}

// A colour string is held without encoding: every stage must pass its
// bytes as they are, for every style and kind, with telnet or without.
TEST(LinePipeline, ColourStringsPassEveryStageAsTheyAre) {
    for (TerminalKind kind : {TerminalKind::Bbs, TerminalKind::Ansi, TerminalKind::Utf8}) {
        for (bool telnet : {false, true}) {
            for (int c = 0; c < kColorCount; ++c) {
                std::string color = "\x1b" + std::string(color_style(TextColor(c)).literal);
                LinePipeline p;
                p.set_terminal(kind);
                if (telnet) {
                    p.use_telnet(std::make_unique<TelnetSession>());
                    p.stage_output();
                    p.written(p.wire().size());
                }
                EXPECT_EQ(wire_of(p, color), color) << c;
                p.hold_colored(color, "\xC9\xFF");
                p.stage_output();
                std::string together(p.wire());
                p.written(together.size());
                EXPECT_EQ(together, color + wire_of(p, "\xC9\xFF")) << c;
            }
        }
    }
}

TEST(LinePipeline, ARunOfPiecesIsHeldAsEachPieceAloneAndAsItsBytes) {
    // Texts of every length up to past two short copies, with a byte some
    // stage replaces (form feed, delete, 255, a CP437 letter) at each place
    // or nowhere; the colours of a row and the empty colour of ANSI off.
    const std::string colors[] = {"\x1b[1;37;40m", "\x1b[0;31;40m", ""};
    const char replaced[] = {'\0', '\f', '\x7f', '\xff', '\xc9'};
    std::vector<std::string> texts;
    for (std::size_t n = 0; n <= 40; ++n) {
        for (char r : replaced) {
            std::string t;
            for (std::size_t i = 0; i < n; ++i)
                t.push_back(static_cast<char>('a' + i % 26));
            if (r != '\0' && n > 0) t[(n * 7) % n] = r;
            texts.push_back(t);
        }
    }
    for (TerminalKind kind : {TerminalKind::Bbs, TerminalKind::Ansi, TerminalKind::Utf8}) {
        for (bool telnet : {false, true}) {
            // A piece alone and a row's worth at a time, as a listing sends them.
            for (std::size_t at_once : {1, 2, 13}) {
                LinePipeline run, alone, apart;
                for (LinePipeline* p : {&run, &alone, &apart}) {
                    p->set_terminal(kind);
                    if (telnet) p->use_telnet(std::make_unique<TelnetSession>());
                }
                std::vector<HeldPiece> pieces;
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    pieces.push_back({colors[i % 3], texts[i]});
                    alone.hold_colored(colors[i % 3], texts[i]);
                    apart.hold(colors[i % 3]);
                    apart.hold(texts[i]);
                }
                for (std::size_t from = 0; from < pieces.size(); from += at_once) {
                    std::span<const HeldPiece> row(pieces.data() + from,
                                                   std::min(at_once, pieces.size() - from));
                    run.hold_pieces(row, [](const HeldPiece& piece) { return piece; });
                }
                for (LinePipeline* p : {&run, &alone, &apart})
                    p->stage_output();
                EXPECT_EQ(run.wire(), alone.wire()) << static_cast<int>(kind) << telnet << at_once;
                EXPECT_EQ(apart.wire(), alone.wire()) << static_cast<int>(kind) << telnet;
            }
        }
    }
}

TEST(LinePipeline, TelnetOfferAndAnswersGoOutInOrderWithTheData) {
    LinePipeline p;
    auto session = std::make_unique<TelnetSession>();
    session->start();
    p.use_telnet(std::move(session));
    EXPECT_TRUE(p.has_output()) << "the offer waits for the next flush";
    std::string wire = wire_of(p, "hi");
    EXPECT_EQ(wire.substr(wire.size() - 2), "hi");
    EXPECT_EQ(wire.front(), '\xff');
    // A client's DO of an option the door does not offer is refused, and the
    // refusal goes out before data held after it.
    EXPECT_EQ(door_bytes_of(p, "\xff\xfd\x05"), "");
    EXPECT_EQ(wire_of(p, "x"), "\xff\xfc\x05x");
}

// Before the kind is chosen only telnet's bytes pass; the rest is translated
// once it is, as the chosen kind's.
TEST(LinePipeline, WhileTheKindIsAwaitedOnlyTelnetPasses) {
    LinePipeline p;
    auto session = std::make_unique<TelnetSession>();
    session->start();
    p.use_telnet(std::move(session));
    p.await_terminal();
    std::string offer = wire_of(p, "\x82");
    EXPECT_FALSE(offer.empty());
    EXPECT_EQ(offer.find('\x82'), std::string::npos) << "the door's byte waits";
    EXPECT_EQ(door_bytes_of(p, "\xc3\xff\xfd\x05\xa9\x7f"), "");
    EXPECT_EQ(wire_of(p, ""), "\xff\xfc\x05") << "telnet answers all the same";
    p.set_terminal(TerminalKind::Utf8);
    EXPECT_EQ(door_bytes_of(p, ""), "\x82\b");
    EXPECT_EQ(wire_of(p, ""), "\xc3\xa9");
}

// --- where held output goes out ---

// The events that reach the line, with the waits ("idle") among them.
std::vector<std::string> line_and_waits(const SimPlatform& sim) {
    std::vector<std::string> out;
    for (const auto& e : sim.record.events) {
        if (e.kind != SimEvent::Kind::ModemStatus) out.push_back(e.text());
    }
    return out;
}

bool before(const std::vector<std::string>& events, const std::string& first,
            const std::string& second) {
    auto starts = [](const std::string& prefix) {
        return [&prefix](const std::string& e) { return e.rfind(prefix, 0) == 0; };
    };
    // An exit's texts join the held bytes in the same write.
    auto a = std::find_if(events.begin(), events.end(), starts(first));
    auto b = std::find_if(events.begin(), events.end(), starts(second));
    return a != events.end() && b != events.end() && a < b;
}

TEST(HeldOutput, GoesOutBeforeEveryWaitReadModemLineChangeAndExit) {
    struct Case {
        const char* name;
        std::function<void(Door&)> step;
        const char* after;  // the event the held bytes must precede
    } cases[] = {
        {"a wait", [](Door& d) { d.platform.idle(5); }, "idle"},
        {"a DTR change",
         [](Door& d) {
             d.platform.line().set_modem_control({false, true});
         },
         "control:"},
        {"the lost-carrier exit", [](Door& d) { carrier_lost_exit(d); }, "close"},
        {"the time-limit exit", [](Door& d) { time_limit_exit(d); }, "close"},
        {"a run-time error", [](Door& d) { on_runtime_error(d, 57, 9); }, "close"},
    };
    for (const auto& c : cases) {
        test::Run run;
        run.sim->script.modem_lines = false;
        test::modem_call(run, false);
        run.go([&] {
            send_to_caller(*run.door, "held");
            ASSERT_EQ(run.sim->record.sent, "") << c.name;
            c.step(*run.door);
        });
        EXPECT_TRUE(before(line_and_waits(*run.sim), "send:held", c.after))
            << c.name << ": " << ::testing::PrintToString(line_and_waits(*run.sim));
    }
}

// Without modem lines, lines are held across their ends until the door
// reads or waits; on modem lines each send is written as it is made.
TEST(HeldOutput, GoesOutBeforeTheCallerIsReadNotAtEachLineEnd) {
    for (bool modem_lines : {false, true}) {
        test::Run run;
        run.sim->script.modem_lines = modem_lines;
        test::modem_call(run, false);
        Door& d = *run.door;
        send_to_caller(d, "prompt? ");
        run.sim->caller_types("y");
        EXPECT_EQ(receive_from_caller(d), "y");
        EXPECT_EQ(run.sim->record.sent, "prompt? ");
        print_line(d, "a line");
        print_line(d, "b line");
        d.platform.idle(5);
        std::vector<std::string> want = {"send:prompt? ", "send:a line\r\nb line\r\n"};
        if (modem_lines)
            want = {"send:prompt? ", "send:a line\r", "send:\n", "send:b line\r", "send:\n"};
        std::vector<std::string> sends;
        for (const auto& e : line_and_waits(*run.sim)) {
            if (e.rfind("send:", 0) == 0) sends.push_back(e);
        }
        EXPECT_EQ(sends, want) << modem_lines;
    }
}

// Pieces (progress dots) are held: they go out at 64 KiB, or with the next
// piece once a while passed without a write.
TEST(HeldOutput, ProgressDotsGoOutTogether) {
    test::Run run;
    run.sim->script.modem_lines = false;
    test::modem_call(run);
    Door& d = *run.door;
    auto sends = [&] {
        long n = 0;
        for (const auto& e : line_and_waits(*run.sim))
            n += e.rfind("send:", 0) == 0;
        return n;
    };
    auto dot = [&] {
        show(d, ".", TextColor::Yellow);
        keep_books(d);
    };
    run.sim->advance(1);
    dot();
    EXPECT_EQ(sends(), 1) << "the first dot after a quiet while goes at once";
    constexpr int kDots = 6999;
    for (int i = 0; i < kDots; ++i)
        dot();
    // 11 bytes a dot (its colour and itself): one write for every 64 KiB.
    EXPECT_EQ(sends(), 1 + kDots * 11 / 65536);
    run.sim->advance(1);
    dot();
    EXPECT_EQ(sends(), 2 + kDots * 11 / 65536);
    EXPECT_EQ(run.sim->record.sent.size(), (kDots + 2u) * 11);
}

// The door's bytes wait while the kind is chosen, and still go out when the
// line closes first.
TEST(HeldOutput, WaitsForTheTerminalKindButNotPastTheLineEnd) {
    test::Run run;
    test::modem_call(run, false);
    Door& d = *run.door;
    run.sim->line().await_terminal();
    send_to_caller(d, "bye\x82");
    d.platform.idle(5);
    EXPECT_EQ(run.sim->record.sent, "");
    run.sim->line().close();
    EXPECT_EQ(run.sim->record.sent, "bye\x82");
}

// CTS drops after the first send: the second waits for it, and nothing goes
// out while it is low.
TEST(HeldOutput, NothingGoesWhileClearToSendIsLow) {
    test::Run run;
    test::modem_call(run, false);
    Door& d = *run.door;
    send_to_caller(d, "one ");
    run.sim->script.lines.cts = false;
    run.sim->script.at_idle.push_back([] {});
    run.sim->script.at_idle.push_back([&] { run.sim->script.lines.cts = true; });
    send_to_caller(d, "two");
    EXPECT_EQ(run.sim->record.sent, "one two");
    std::string trace;
    for (const auto& e : run.sim->record.events) {
        if (e.kind == SimEvent::Kind::ModemStatus) trace += e.lines.cts ? 'C' : 'c';
        if (e.kind == SimEvent::Kind::Idle) trace += '.';
        if (e.kind == SimEvent::Kind::Send) trace += 'S';
        if (e.kind == SimEvent::Kind::Refused) trace += 'R';
    }
    EXPECT_EQ(trace.substr(trace.size() - 8), "CSc.c.CS");
}

// --- a caller who stops reading ---

struct StalledCall {
    test::Run run;
    StalledCall() {
        test::modem_call(run, false);
        run.sim->faults.line_takes_nothing = true;
    }
    void print_a_line() {
        run.go([&] {
            run.door->state.out_text = "never read";
            print_line(*run.door);
        });
    }
};

TEST(StalledLine, EndsAsALostCarrierOnceItTookNothingForTheInactivityLimit) {
    StalledCall call;
    call.run.state().leave_time += 3600;  // far from the time limit
    long start = call.run.sim->elapsed_ms();
    call.print_a_line();
    EXPECT_EQ(call.run.door->ended_by, ExitKind::CarrierLost);
    long waited = call.run.sim->elapsed_ms() - start;
    EXPECT_GE(waited, Platform::kLineStallLimitMs);
    EXPECT_LE(waited, Platform::kLineStallLimitMs + 5000);
    EXPECT_EQ(call.run.sim->record.sent, "");
    EXPECT_TRUE(call.run.ended);
}

TEST(StalledLine, ServesTheSysopKeyTheSignalsAndTheTimeLimit) {
    struct Case {
        const char* name;
        std::function<void(StalledCall&)> at_fifth_wait;
        ExitKind ended_by;
    } cases[] = {
        {"F10", [](StalledCall& c) { c.run.sim->press(TrappedKey::F10); }, ExitKind::SysopKey},
        {"SIGTERM", [](StalledCall& c) { c.run.sim->faults.hangup = true; }, ExitKind::CarrierLost},
        {"the time limit", [](StalledCall&) {}, ExitKind::TimeLimit},
    };
    for (const auto& c : cases) {
        StalledCall call;
        if (c.ended_by == ExitKind::TimeLimit) {
            call.run.state().leave_time = seconds_since_midnight(*call.run.door) + 3;
        } else {
            call.run.state().leave_time += 3600;
        }
        for (int i = 0; i < 4; ++i)
            call.run.sim->script.at_idle.push_back([] {});
        call.run.sim->script.at_idle.push_back([&] { c.at_fifth_wait(call); });
        long start = call.run.sim->elapsed_ms();
        call.print_a_line();
        EXPECT_EQ(call.run.door->ended_by, c.ended_by) << c.name;
        EXPECT_TRUE(call.run.ended) << c.name;
        // The exit's own texts do not wait long for a line that takes nothing.
        long waited = call.run.sim->elapsed_ms() - start;
        EXPECT_LT(waited, 20000) << c.name;
    }
}

}  // namespace
}  // namespace kypran
