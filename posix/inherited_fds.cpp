/*
 * Takes a sorted snapshot of the process's open descriptor numbers, from /proc/self/fd or by
 * probing, for contains() to search later; the snapshot does not follow later opens and closes.
 */
#include "posix/inherited_fds.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kypran {

namespace {

// Without /proc every number below the limit is asked, up to this many.
constexpr long kMaxProbed = 65536;

}  // namespace

OpenDescriptors OpenDescriptors::now() {
    OpenDescriptors open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            int fd = std::atoi(entry->d_name);
            // The listing's own descriptor shows up in it too, but is closed before now() returns.
            if (fd != own) open.fds_.push_back(fd);
        }
        ::closedir(dir);
    } else {
        long limit = ::sysconf(_SC_OPEN_MAX);
        // sysconf gives -1 when the limit is indeterminate; that also becomes kMaxProbed.
        if (limit < 0 || limit > kMaxProbed) limit = kMaxProbed;
        for (int fd = 0; fd < limit; ++fd) {
            if (::fcntl(fd, F_GETFD) >= 0) open.fds_.push_back(fd);
        }
    }
    std::sort(open.fds_.begin(), open.fds_.end());
    return open;
}

bool OpenDescriptors::contains(int fd) const {
    return std::binary_search(fds_.begin(), fds_.end(), fd);
}

}  // namespace kypran
