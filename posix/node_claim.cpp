#include "posix/node_claim.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posix/linux_io.h"
#include "posix/record_lock.h"

namespace kypran {

namespace {

std::string user_text(uid_t uid) {
    std::string id = "uid " + std::to_string(uid);
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) + " (" + id + ")"
                                                   : id;
}

// The folder as the SysOp finds it: its full path where it can be had.
std::string folder_text(const std::string& folder) {
    char* full = ::realpath(folder.c_str(), nullptr);
    if (full == nullptr) return folder;
    std::string text(full);
    std::free(full);
    return text;
}

}  // namespace

NodeClaim::~NodeClaim() {
    if (fd_ >= 0) ::close(fd_);
}

int NodeClaim::open_lock_file(const std::string& folder, std::string& error) {
    std::string path = folder + "/" + kNodeLockName;
    // Never follows a link: the file is the folder's own, empty, mode 0600.
    int fd = linux_io::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); });
    uid_t me = ::geteuid();
    if (fd < 0) {
        int e = errno;
        std::string where = folder_text(folder);
        if (e == EACCES || e == EPERM || e == EROFS) {
            error = std::string(kNodeLockName) + " in the door's folder " + where +
                    " cannot be opened or made by the door's user " + user_text(me) + " (" +
                    std::strerror(e) + "): let that user write the folder and " + kNodeLockName;
        } else {
            error = "cannot open " + std::string(kNodeLockName) + " in the door's folder " + where +
                    ": " + std::strerror(e);
        }
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = folder_text(folder) + "/" + kNodeLockName + " is not a regular file: remove it";
        ::close(fd);
        return -1;
    }
    // Another user's file could be locked whole by that user for good, or
    // read by every door of ours: a folder shared between users needs the
    // door's user's own.
    if (st.st_uid != me) {
        error = folder_text(folder) + "/" + kNodeLockName + " belongs to " + user_text(st.st_uid) +
                ", not to the door's user " + user_text(me) +
                ": remove it (the door makes its own) or give it to the door's user";
        ::close(fd);
        return -1;
    }
    return fd;
}

int NodeClaim::claim(const std::string& folder, std::string& error) {
    if (node_ != 0) return node_;
    int fd = open_lock_file(folder, error);
    if (fd < 0) return 0;
    for (int n = 1; n <= kMaxClaimedNode; ++n) {
        int e = record_lock::try_lock(fd, record_lock::Kind::Exclusive, n, 1);
        if (e == 0) {
            fd_ = fd;
            node_ = n;
            return n;
        }
        if (e != EAGAIN) {
            error = "cannot lock " + folder_text(folder) + "/" + kNodeLockName + ": " +
                    std::strerror(e);
            ::close(fd);
            return 0;
        }
    }
    ::close(fd);
    error = "every node number from 1 to " + std::to_string(kMaxClaimedNode) + " is in use";
    return 0;
}

NodeClaim::Hold NodeClaim::hold(const std::string& folder, int node, std::string& error) {
    if (node_ != 0) return node_ == node ? Hold::Held : Hold::HeldByAnother;
    if (node < 1 || node > kMaxClaimedNode) {
        error = "node " + std::to_string(node) + " has no byte in " + kNodeLockName;
        return Hold::Failed;
    }
    int fd = open_lock_file(folder, error);
    if (fd < 0) return Hold::Failed;
    int e = record_lock::try_lock(fd, record_lock::Kind::Exclusive, node, 1);
    if (e == 0) {
        fd_ = fd;
        node_ = node;
        return Hold::Held;
    }
    ::close(fd);
    if (e == EAGAIN) return Hold::HeldByAnother;
    error = "cannot lock " + folder_text(folder) + "/" + kNodeLockName + ": " + std::strerror(e);
    return Hold::Failed;
}

}  // namespace kypran
