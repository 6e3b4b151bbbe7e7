// Node numbers held in the door's folder: node n is byte n of NODES.LCK,
// held by a record lock for as long as the process lives. Two doors starting
// at once can never take one number, a door that is killed gives its number
// back with its last descriptor, and a new call learns which numbers are
// free from the locks alone, without asking any running door.
#pragma once

#include <string>

namespace kypran {

inline constexpr const char* kNodeLockName = "NODES.LCK";
inline constexpr int kMaxClaimedNode = 65535;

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

    // Claims the lowest node from 1 whose byte nobody holds. Returns it, or 0
    // with the reason in error (the lock file cannot be opened or is another
    // user's, every number is held).
    int claim(const std::string& folder, std::string& error);
    // Holds node's byte, for a door whose node was chosen for it.
    Hold hold(const std::string& folder, int node, std::string& error);
    int node() const { return node_; }

  private:
    // The lock file, opened (made when missing) and checked; -1 with error.
    int open_lock_file(const std::string& folder, std::string& error);

    int fd_ = -1;
    int node_ = 0;
};

}  // namespace kypran
