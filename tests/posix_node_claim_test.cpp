// Node claims in one folder, each NodeClaim on its own descriptor as each
// door has: the locks decide, and NODES.LCK's content (1 at a held node's
// byte) only steers which bytes a claim tries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "posix/node_claim.h"
#include "posix/record_lock.h"
#include "tests/harness.h"

namespace kypran {
namespace {

using namespace std::string_literals;

// Another door's descriptor on NODES.LCK, holding ranges without writing the
// content (as a door between its lock and its write, or a content gone stale).
struct OtherHolder {
    explicit OtherHolder(const test::TempDir& dir)
        : fd(::open((dir.str() + "/" + kNodeLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                    0600)) {}
    ~OtherHolder() { ::close(fd); }
    bool hold(int start, int length) {
        return record_lock::try_lock(fd, record_lock::Kind::Exclusive, start, length) == 0;
    }
    int fd;
};

std::string content(const test::TempDir& dir) {
    return dir.read(kNodeLockName);
}

int claim_in(const test::TempDir& dir, NodeClaim& claim) {
    std::string error;
    int node = claim.claim(dir.str(), error);
    EXPECT_NE(node, 0) << error;
    return node;
}

TEST(NodeClaim, TheLowestFreeNumberIsReusedOnceItsDoorEndsAndTheContentSaysWhoHolds) {
    test::TempDir dir;
    std::vector<std::unique_ptr<NodeClaim>> doors;
    for (int want = 1; want <= 3; ++want) {
        doors.push_back(std::make_unique<NodeClaim>());
        EXPECT_EQ(claim_in(dir, *doors.back()), want);
    }
    EXPECT_EQ(content(dir), "\0\1\1\1"s);
    doors[1].reset();
    EXPECT_EQ(content(dir), "\0\1\0\1"s);
    NodeClaim next;
    EXPECT_EQ(claim_in(dir, next), 2);
    EXPECT_EQ(next.dead_sockets(), DeadSockets::None) << "its last holder gave it back";

    // A door given its node (DOOR.SYS) marks and clears its byte the same way.
    {
        NodeClaim given;
        std::string error;
        EXPECT_EQ(given.hold(dir.str(), 5, error), NodeClaim::Hold::Held) << error;
        EXPECT_EQ(content(dir), "\0\1\1\1\0\1"s);
    }
    EXPECT_EQ(content(dir), "\0\1\1\1\0\0"s);
}

TEST(NodeClaim, AStaleOrMissingHintCostsTriesButNeverAWrongNode) {
    const std::string all_ones = std::string(1, '\0') + std::string(kMaxClaimedNode, '\1');
    struct Case {
        const char* what;
        std::string content;                    // NODES.LCK before the claim
        std::vector<std::pair<int, int>> held;  // ranges another descriptor holds
        int node;                               // the node claimed, 0 for none
        std::string after;                      // the content while it is held
        DeadSockets left;                       // what killed doors may have left
    };
    using L = DeadSockets;
    // clang-format off
    const Case cases[] = {
        {"stale 1s and no lock anywhere: all stale, cleared",
         "\0\1\1\1"s, {},                         1,               "\0\1"s,     L::OfEveryNode},
        {"a held byte whose content says 0 is passed over",
         "",          {{1, 1}},                   2,               "\0\0\1"s,   L::None},
        {"a stale 1 beside a held byte is found free",
         "\0\1\1\0"s, {{1, 1}},                   2,               "\0\1\1\0"s, L::OfThisNode},
        {"a content all 1s still finds the one free byte",
         all_ones,    {{1, kMaxClaimedNode - 1}}, kMaxClaimedNode, all_ones,    L::OfThisNode},
        {"every byte held",
         "",          {{1, kMaxClaimedNode}},     0,               "",          L::None},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        dir.write(kNodeLockName, c.content);
        OtherHolder other(dir);
        for (auto [start, length] : c.held)
            ASSERT_TRUE(other.hold(start, length));
        NodeClaim claim;
        std::string error;
        EXPECT_EQ(claim.claim(dir.str(), error), c.node);
        if (c.node == 0) {
            EXPECT_EQ(error, "every node number from 1 to 65535 is in use");
        } else {
            EXPECT_EQ(content(dir), c.after);
        }
        EXPECT_EQ(claim.dead_sockets(), c.left);
    }
}

TEST(NodeClaim, ClaimsAtOnceNeverShareANode) {
    test::TempDir dir;
    // Stale 1s among held bytes and a held byte believed free: every claim
    // races the others over wrong hints.
    dir.write(kNodeLockName, "\0\1\1\0\1\1\0\0"s);
    OtherHolder other(dir);
    ASSERT_TRUE(other.hold(1, 1));
    ASSERT_TRUE(other.hold(3, 1));
    constexpr int kDoors = 16;
    std::vector<NodeClaim> doors(kDoors);
    std::vector<int> nodes(kDoors);
    std::vector<std::thread> starts;
    for (int i = 0; i < kDoors; ++i) {
        starts.emplace_back([&, i] {
            std::string error;
            nodes[i] = doors[i].claim(dir.str(), error);
        });
    }
    for (std::thread& t : starts)
        t.join();
    std::set<int> distinct(nodes.begin(), nodes.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kDoors));
    EXPECT_EQ(distinct.count(0), 0u);
    EXPECT_EQ(distinct.count(1), 0u);
    EXPECT_EQ(distinct.count(3), 0u);
}

}  // namespace
}  // namespace kypran
