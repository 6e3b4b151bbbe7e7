#include "platform/replacement_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/failure.h"
#include "platform/linux_io.h"

namespace kypran {

namespace {

constexpr int kTurnWaitMs = 30'000, kTurnPollMs = 20;
constexpr mode_t kFileMode = 0644;

void wait_for_turn(int turn_fd, const std::function<bool()>& stop) {
    // A door held up by a caller who stopped reading must not hold up every
    // other door, nor keep this one from its own caller's hang-up.
    int waited = 0;
    while (linux_io::retry_eintr([&] { return ::flock(turn_fd, LOCK_EX | LOCK_NB); }) < 0) {
        if (errno != EWOULDBLOCK || waited >= kTurnWaitMs || (stop && stop())) return;
        ::poll(nullptr, 0, kTurnPollMs);
        waited += kTurnPollMs;
    }
}

}  // namespace

int open_replacement_file(const std::string& path, const std::function<bool()>& stop,
                          Replacement& out) {
    std::string target = path;
    // A bulletin the SysOp linked into the board's folder is replaced where
    // the link points, so the link keeps working.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return code::kPathFileAccess;
    std::string dir = target.substr(0, target.find_last_of('/') + 1);
    int turn_fd = linux_io::retry_eintr([&] {
        return ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (turn_fd < 0) return linux_io::file_code(errno);
    wait_for_turn(turn_fd, stop);
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(rd()));
        std::string temp = target + suffix;
        int fd = linux_io::retry_eintr([&] {
            return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        });
        if (fd < 0) {
            if (errno == EEXIST) continue;
            int e = linux_io::file_code(errno);
            ::close(turn_fd);
            return e;
        }
        if (exists) {
            // Best effort: a door that may not give the file away still writes it.
            [[maybe_unused]] int owned = ::fchown(fd, st.st_uid, st.st_gid);
            [[maybe_unused]] int moded = ::fchmod(fd, st.st_mode & 07777);
        }
        out = Replacement{fd, temp, target, turn_fd};
        return 0;
    }
    ::close(turn_fd);
    return code::kFileExists;
}

int finish_replacement(const Replacement& r) {
    if (::fsync(r.fd) < 0 && errno != EINVAL) return linux_io::file_code(errno);
    if (::rename(r.temp.c_str(), r.target.c_str()) < 0) return linux_io::file_code(errno);
    return 0;
}

void drop_replacement(const Replacement& r) {
    ::unlink(r.temp.c_str());
}

void end_turn(Replacement& r) {
    if (r.turn_fd >= 0) ::close(r.turn_fd);
    r.turn_fd = -1;
}

}  // namespace kypran
