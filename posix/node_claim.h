// Node numbers held in the door's folder: node n is byte n of NODES.LCK,
// held by a record lock for as long as the process lives. Two doors starting
// at once can never take one number, a door that is killed gives its number
// back with its last descriptor, and a new call learns which numbers are
// free without asking any running door.
//
// The locks decide; the file's content is a hint that keeps a claim's cost
// flat however many nodes are held. Byte n is 1 while its holder runs (it
// writes 1 once its lock is had and 0 before it lets go) and 0 or past the
// end otherwise, so a claim tries only the bytes the content says are free,
// instead of failing a try at each held one (each try walks the kernel's
// list of every lock on the file). A door killed outright leaves a stale 1:
// a claim finds it free in time by asking a few believed-held bytes at
// random, and the whole content is stale once no lock is held at all.
#pragma once

#include <string>

namespace kypran {

inline constexpr const char* kNodeLockName = "NODES.LCK";
inline constexpr int kMaxClaimedNode = 65535;

// The dead watch sockets killed doors may have left, as a node's claim found
// them: none when the node's last holder gave it back, that holder's when it
// was killed outright (its mark was still there), and any number's when no
// door held a node but marks were there (every door before was killed).
enum class DeadSockets { None, OfThisNode, OfEveryNode };

class NodeClaim {
  public:
    enum class Hold {
        Held,           // the byte is this door's until it ends
        HeldByAnother,  // a live door holds it: this one runs beside it
        Failed,         // NODES.LCK cannot be had: the reason is in error
    };

    NodeClaim() = default;
    ~NodeClaim();
    NodeClaim(const NodeClaim&) = delete;
    NodeClaim& operator=(const NodeClaim&) = delete;

    // Claims a node whose byte nobody holds: the lowest from 1 of those the
    // content says are free or that were found free among the believed-held
    // ones; only when none of those can be had are the others tried, so the
    // hint never makes a claim fail. Returns it, or 0 with the reason in
    // error (the lock file cannot be opened or is another user's, every
    // number is held).
    int claim(const std::string& folder, std::string& error);
    // Holds node's byte, for a door whose node was chosen for it.
    Hold hold(const std::string& folder, int node, std::string& error);
    int node() const { return node_; }
    DeadSockets dead_sockets() const { return dead_sockets_; }

  private:
    // The lock file, opened (made when missing) and checked; -1 with error.
    int open_lock_file(const std::string& folder, std::string& error);
    // node's byte is this door's from now on: its content says so (and says
    // 0 again from the destructor, before the lock goes).
    void took(int fd, int node, DeadSockets dead_sockets);

    int fd_ = -1;
    int node_ = 0;
    DeadSockets dead_sockets_ = DeadSockets::None;
};

}  // namespace kypran
