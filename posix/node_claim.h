// Node numbers for doors that are not given one (rlogin calls): the lowest
// number from 1 that no door running in the folder has. Node n is byte n of
// NODES.LCK in the folder, held by a record lock for as long as the process
// lives: two doors starting at once can never take one number, and a door
// that is killed gives its number back with its last descriptor.
#pragma once

#include <string>
#include <vector>

namespace kypran {

inline constexpr const char* kNodeLockName = "NODES.LCK";
inline constexpr int kMaxClaimedNode = 65535;

class NodeClaim {
  public:
    NodeClaim() = default;
    ~NodeClaim();
    NodeClaim(const NodeClaim&) = delete;
    NodeClaim& operator=(const NodeClaim&) = delete;

    // Claims the lowest free node, passing over the numbers in taken (doors
    // whose node came from their drop file). Returns it, or 0 with the reason
    // in error (the lock file cannot be opened, every number is held).
    int claim(const std::string& folder, const std::vector<int>& taken, std::string& error);
    int node() const { return node_; }

  private:
    int fd_ = -1;
    int node_ = 0;
};

}  // namespace kypran
