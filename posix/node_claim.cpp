#include "posix/node_claim.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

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

// The content, byte n for node n (byte 0 is no node's): nonzero while a door
// believes it holds n. Past its end every byte is 0, and a failed read leaves
// it empty.
using Hint = std::vector<unsigned char>;

Hint read_hint(int fd) {
    Hint hint(kMaxClaimedNode + 1);
    ssize_t r = linux_io::retry_eintr([&] { return ::pread(fd, hint.data(), hint.size(), 0); });
    hint.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    return hint;
}

bool believed_held(const Hint& hint, int node) {
    return static_cast<std::size_t>(node) < hint.size() && hint[node] != 0;
}

int lowest_believed_free(const Hint& hint) {
    int n = 1;
    while (n <= kMaxClaimedNode && believed_held(hint, n))
        ++n;
    return n;
}

// Each look walks the kernel's list of locks as a failed try does, so a claim
// makes only a few: enough to find a killed door's number in time.
constexpr int kStaleLooks = 8;

// Asks up to kStaleLooks of the believed-held bytes below `below`, chosen at
// random; one that nobody holds is a stale 1 (its door was killed outright)
// and becomes a candidate.
void look_for_stale(int fd, Hint& hint, int below) {
    int believed = below - 1;
    if (believed <= kStaleLooks) {
        for (int n = 1; n < below; ++n) {
            if (!record_lock::held_by_another(fd, n, 1)) hint[n] = 0;
        }
        return;
    }
    auto seed =
        static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15u ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::minstd_rand random(static_cast<std::uint32_t>(seed ^ (seed >> 32)));
    std::uniform_int_distribution<int> any(1, below - 1);
    int asked[kStaleLooks];
    int count = 0;
    for (int picks = 0; count < kStaleLooks && picks < 4 * kStaleLooks; ++picks) {
        int n = any(random);
        if (std::find(asked, asked + count, n) != asked + count) continue;
        asked[count++] = n;
        if (!record_lock::held_by_another(fd, n, 1)) hint[n] = 0;
    }
}

// Byte n's content as its holder sets it. A write that fails leaves the hint
// wrong, which costs a later claim one failed try or one more look, never a
// shared node: the locks decide.
void set_hint(int fd, int node, bool held) {
    linux_io::write_all(fd, std::string_view(held ? "\1" : "\0", 1), node);
}

}  // namespace

NodeClaim::~NodeClaim() {
    if (fd_ < 0) return;
    // Cleared while the lock still holds: the next claim tries this byte again.
    set_hint(fd_, node_, false);
    ::close(fd_);
}

void NodeClaim::took(int fd, int node, DeadSockets dead_sockets) {
    fd_ = fd;
    node_ = node;
    dead_sockets_ = dead_sockets;
    set_hint(fd, node, true);
}

int NodeClaim::open_lock_file(const std::string& folder, std::string& error) {
    std::string path = folder + "/" + kNodeLockName;
    // Never follows a link: the file is the folder's own, mode 0600.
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
    const Hint marks = read_hint(fd);
    Hint hint = marks;
    bool all_stale = false;
    if (!record_lock::held_by_another(fd)) {
        // No door holds any node: every 1 is stale. Should a door take a node
        // between the look and the truncation, its 1 is lost, which only
        // costs a later claim one failed try.
        if (std::any_of(hint.begin(), hint.end(), [](unsigned char b) { return b != 0; })) {
            hint.clear();
            all_stale = true;
            int ignored = ::ftruncate(fd, 0);
            (void)ignored;
        }
    } else {
        look_for_stale(fd, hint, lowest_believed_free(hint));
    }
    auto dead_sockets_at = [&](int n) {
        if (all_stale) return DeadSockets::OfEveryNode;
        return believed_held(marks, n) ? DeadSockets::OfThisNode : DeadSockets::None;
    };
    // The bytes believed free first, in order; a held one among them (a door
    // between its lock and its write) fails its try. The believed-held ones
    // only when none of those could be had.
    for (bool believed_free : {true, false}) {
        for (int n = 1; n <= kMaxClaimedNode; ++n) {
            if (believed_held(hint, n) == believed_free) continue;
            int e = record_lock::try_lock(fd, record_lock::Kind::Exclusive, n, 1);
            if (e == 0) {
                took(fd, n, dead_sockets_at(n));
                return n;
            }
            if (e != EAGAIN) {
                error = "cannot lock " + folder_text(folder) + "/" + kNodeLockName + ": " +
                        std::strerror(e);
                ::close(fd);
                return 0;
            }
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
        unsigned char mark = 0;
        bool marked =
            linux_io::retry_eintr([&] { return ::pread(fd, &mark, 1, node); }) == 1 && mark != 0;
        took(fd, node, marked ? DeadSockets::OfThisNode : DeadSockets::None);
        return Hold::Held;
    }
    ::close(fd);
    if (e == EAGAIN) return Hold::HeldByAnother;
    error = "cannot lock " + folder_text(folder) + "/" + kNodeLockName + ": " + std::strerror(e);
    return Hold::Failed;
}

}  // namespace kypran
