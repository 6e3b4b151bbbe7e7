/*
 * Tries node numbers upward from 1 and keeps the first whose byte it can lock; the descriptor then
 * stays open as long as the object, since closing it gives the number up.
 */
#include "posix/node_claim.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "posix/linux_io.h"
#include "posix/record_lock.h"

namespace kypran {

NodeClaim::~NodeClaim() {
    if (fd_ >= 0) ::close(fd_);
}

int NodeClaim::claim(const std::string& folder, const std::vector<int>& taken, std::string& error) {
    // A repeated call returns the number already held, whatever folder or taken list it is given.
    if (node_ != 0) return node_;
    std::string path = folder + "/" + kNodeLockName;
    // Never follows a link: the file is the folder's own, empty, mode 0600.
    int fd = linux_io::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); });
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return 0;
    }
    for (int n = 1; n <= kMaxClaimedNode; ++n) {
        // With taken {1, 2} and byte 3 locked by another door, 3 yields EAGAIN and 4 is claimed.
        if (std::find(taken.begin(), taken.end(), n) != taken.end()) continue;
        int e = record_lock::try_lock(fd, record_lock::Kind::Exclusive, n, 1);
        if (e == 0) {
            fd_ = fd;
            node_ = n;
            return n;
        }
        // Only EAGAIN, a byte held elsewhere, moves on to the next number.
        if (e != EAGAIN) {
            error = "cannot lock " + path + ": " + std::strerror(e);
            ::close(fd);
            return 0;
        }
    }
    ::close(fd);
    error = "every node number from 1 to " + std::to_string(kMaxClaimedNode) + " is in use";
    return 0;
}

}  // namespace kypran
