// The key service's bookkeeping: a machine whose keyboard has ended is never
// asked again, and handlers never nest and never run after the program's end.
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(KeyService, AnEndedKeyboardIsNotAskedAgainUntilItOpens) {
    ScriptedSource source;
    Keys keys(source);
    keys.set_source_open(false);
    for (int i = 0; i < 100; ++i)
        keys.serve();
    EXPECT_EQ(source.asked, 0);
    keys.set_source_open(true);
    keys.serve();
    EXPECT_EQ(source.asked, 1);
}

// A handler that shows text serves the keys again (each piece it shows):
// a trapped key pressed meanwhile waits for it to return, then runs at that
// same service; once the program ends, none runs.
TEST(KeyService, ATrappedKeyPressedInsideAHandlerRunsAfterItAndNoneAfterTheEnd) {
    ScriptedSource source;
    Keys keys(source);
    int ran = 0, depth = 0, deepest = 0;
    keys.on_function_key(TrappedKey::F1, [&] {
        ++ran;
        deepest = std::max(deepest, ++depth);
        if (ran == 1) {
            source.typed.push_back(kF1);
            keys.serve();
            EXPECT_EQ(ran, 1) << "a handler ran inside another";
        }
        --depth;
    });
    source.typed.push_back(kF1);
    keys.serve();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(deepest, 1);
    keys.stop_handlers();
    source.typed.push_back(kF1);
    keys.serve();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(keys.poll_key(), "") << "a trapped key is never an ordinary one";
}

}  // namespace
}  // namespace kypran
