// The key service's bookkeeping of when the machine is asked for keys: a
// machine that rests is not asked, one whose keyboard has ended is never
// asked again, and a trapped key waiting for its handler is never passed by.
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <deque>

namespace kypran {
namespace {

class ScriptedSource : public KeySource {
  public:
    Bytes read_key() override {
        ++asked;
        if (typed.empty()) return {};
        Bytes k = typed.front();
        typed.pop_front();
        return k;
    }
    std::deque<Bytes> typed;
    int asked = 0;
};

const Bytes kF1 = Bytes("\0", 1) + scan_code(TrappedKey::F1);

TEST(KeyService, AMachineThatRestsIsNotAskedUntilItsRestIsOver) {
    ScriptedSource source;
    Keys keys(source);
    keys.rest(3);
    for (int i = 0; i < 3; ++i)
        keys.serve();
    EXPECT_EQ(source.asked, 0);
    keys.serve();
    EXPECT_EQ(source.asked, 1);
}

TEST(KeyService, AnEndedKeyboardIsNotAskedAgainUntilItOpens) {
    ScriptedSource source;
    Keys keys(source);
    keys.set_source_open(false);
    for (int i = 0; i < 100; ++i)
        keys.serve();
    EXPECT_EQ(source.asked, 0);
    // A rest said while closed does not open it.
    keys.rest(2);
    keys.serve();
    EXPECT_EQ(source.asked, 0);
    keys.set_source_open(true);
    keys.serve();
    EXPECT_EQ(source.asked, 1);
}

TEST(KeyService, AHeldTrappedKeyRunsAtTheFirstServiceAfterTheHold) {
    ScriptedSource source;
    Keys keys(source);
    int ran = 0;
    keys.on_function_key(TrappedKey::F1, [&ran] { ++ran; });
    source.typed.push_back(kF1);
    {
        FunctionKeyHold hold(keys);
        keys.serve();
        EXPECT_EQ(ran, 0);
        // Neither a rest nor the keyboard's end passes the waiting handler by.
        keys.rest(50);
        keys.set_source_open(false);
        keys.serve();
        EXPECT_EQ(ran, 0);
    }
    keys.serve();
    EXPECT_EQ(ran, 1);
    // With the handler run and the keyboard ended, nothing is asked again.
    int asked = source.asked;
    keys.serve();
    EXPECT_EQ(source.asked, asked);
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace kypran
