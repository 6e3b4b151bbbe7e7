// A whole call driven by arbitrary bytes, once LOCAL and once as a modem call
// on COM2. Each input byte is an event:
//   0x00-0xEF, 0xFD-0xFF  a byte typed: on the keyboard, or from the caller
//   0xF0                  switch where typed bytes go (keyboard / caller)
//   0xF1 0xF2 0xF3        F1, F2, F10
//   0xF4 k                a special key with scan code k (arrows 72, 75, 77, 80)
//   0xF5 n                the clock moves n * n seconds (across midnight too)
//   0xF6 0xF7 0xF8 0xF9   toggle CTS, carrier detect, DSR, ring indicator
//   0xFA                  the rest waits for the door's next idle wait
//   0xFB n                the rest waits for n + 1 more key polls
//   0xFC b                the byte b typed, whatever its value
// Once the events run out CTS comes back, so the door is left waiting only
// on its own limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "listing/listing_record.h"

namespace kypran::fuzz {
namespace {

enum class Wait { None, Idle, Steps };

struct Batch {
    std::string events;  // the raw event bytes, arguments included
    Wait wait = Wait::None;
    long steps = 0;
};

bool takes_argument(std::uint8_t op) {
    return op == 0xF4 || op == 0xF5 || op == 0xFB || op == 0xFC;
}

std::vector<Batch> parse(std::string_view input) {
    std::vector<Batch> batches(1);
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto op = static_cast<std::uint8_t>(input[i]);
        bool has_arg = takes_argument(op);
        if (has_arg && i + 1 >= input.size()) break;
        if (op == 0xFA) {
            batches.back().wait = Wait::Idle;
            batches.emplace_back();
        } else if (op == 0xFB) {
            batches.back().wait = Wait::Steps;
            batches.back().steps = static_cast<std::uint8_t>(input[++i]) + 1;
            batches.emplace_back();
        } else {
            batches.back().events += input[i];
            if (has_arg) batches.back().events += input[++i];
        }
    }
    return batches;
}

class Driver {
  public:
    Driver(test::Run& run, std::vector<Batch> batches, bool to_caller)
        : run_(run), batches_(std::move(batches)), to_caller_(to_caller) {}

    long idle_waits() const {
        long n = 1;
        for (const Batch& b : batches_)
            n += b.wait == Wait::Idle;
        return n;
    }

    void begin() {
        // CTS drops at any step, also under the SysOp's farewell and an error
        // report, which send without waiting for it as a real line lets them.
        run_.sim->script.sends_without_cts = true;
        run_.sim->script.on_step = [this](long step) {
            if (step_target_ > 0 && step >= step_target_) {
                step_target_ = 0;
                apply(next_);
            }
        };
        apply(0);
    }

  private:
    void apply(std::size_t index) {
        SimPlatform& sim = *run_.sim;
        const Batch& b = batches_[index];
        for (std::size_t i = 0; i < b.events.size(); ++i) {
            auto op = static_cast<std::uint8_t>(b.events[i]);
            auto arg = [&] { return static_cast<std::uint8_t>(b.events[++i]); };
            switch (op) {
                case 0xF0:
                    to_caller_ = !to_caller_;
                    break;
                case 0xF1:
                    sim.press(TrappedKey::F1);
                    break;
                case 0xF2:
                    sim.press(TrappedKey::F2);
                    break;
                case 0xF3:
                    sim.press(TrappedKey::F10);
                    break;
                case 0xF4:
                    sim.press_special(static_cast<char>(arg()));
                    break;
                case 0xF5: {
                    long n = arg();
                    sim.advance(n * n);
                    break;
                }
                case 0xF6:
                    sim.script.lines.cts = !sim.script.lines.cts;
                    break;
                case 0xF7:
                    sim.script.lines.dcd = !sim.script.lines.dcd;
                    break;
                case 0xF8:
                    sim.script.lines.dsr = !sim.script.lines.dsr;
                    break;
                case 0xF9:
                    sim.script.lines.ri = !sim.script.lines.ri;
                    break;
                case 0xFC:
                    type(static_cast<char>(arg()));
                    break;
                default:
                    type(static_cast<char>(op));
                    break;
            }
        }
        next_ = index + 1;
        if (next_ >= batches_.size()) {
            sim.script.at_idle.push_back([&sim] { sim.script.lines.cts = true; });
        } else if (b.wait == Wait::Idle) {
            sim.script.at_idle.push_back([this] { apply(next_); });
        } else {
            step_target_ = sim.record.steps + b.steps;
        }
    }

    void type(char c) {
        std::string_view key(&c, 1);
        if (to_caller_) {
            run_.sim->caller_types(key);
        } else {
            run_.sim->type_local(key);
        }
    }

    test::Run& run_;
    std::vector<Batch> batches_;
    bool to_caller_;
    std::size_t next_ = 0;
    long step_target_ = 0;
};

// Two listings already stored, so that the view and the bulletins have rows.
std::string two_records() {
    ListingRecord a{"NIGHT OWL", "BOULDER", "CO", "303", "555-0199", "03-01-1992"};
    ListingRecord b{"THE ATTIC", "DENVER", "CO", "720", "555-0123", "03-02-1992"};
    return a.to_bytes() + b.to_bytes();
}

void one_call(std::string_view input, bool modem) {
    test::Run run(modem ? "DOOR.CFG" : "LOCAL");
    if (modem) {
        run.dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
        run.dir.write("DOOR.SYS", test::door_sys());
    }
    run.dir.write(std::string(kDatabaseName), two_records());
    Driver driver(run, parse(input), modem);
    bound_waits(run, driver.idle_waits());
    driver.begin();
    run_to_end(run);
    require_whole_records(run);
    require(run.dir.read(std::string(kDatabaseName)).starts_with(two_records()),
            "a stored listing was lost");
    require_line_handed_back(run);
}

}  // namespace
}  // namespace kypran::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = kypran::fuzz::as_text(data, size);
    kypran::fuzz::one_call(input, false);
    kypran::fuzz::one_call(input, true);
    return 0;
}
