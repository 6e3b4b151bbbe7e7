// The descriptors a process holds at one moment. A board passes the caller's
// line as one it opened; once the door has opened descriptors of its own (the
// signal wake pipe, the watch socket, the terminal), a number the board never
// passed may name one of those instead, so what was open at the start is noted.
#pragma once

#include <vector>

namespace kypran {

class OpenDescriptors {
  public:
    // The descriptors open now (from /proc/self/fd, else by asking each number).
    static OpenDescriptors now();
    bool contains(int fd) const;

  private:
    std::vector<int> fds_;  // sorted
};

}  // namespace kypran
