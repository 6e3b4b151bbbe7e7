#include "posix/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string_view>

#include "platform/failure.h"
#include "posix/linux_io.h"
#include "posix/record_lock.h"

namespace kypran {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr std::string_view kLockName = "KYPRAN.LCK";
// Byte ranges of the lock file: the turn, and the guard of its tickets.
constexpr std::int64_t kTurnByte = 0, kGuardByte = 1;
constexpr std::size_t kMaxTicketText = 64 * 1024;
constexpr std::string_view kNewSuffix = ".new";
constexpr std::size_t kRandomDigits = 8;

using linux_io::file_code;
using linux_io::retry_eintr;

int open_file(const std::string& path, int flags) {
    return retry_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, kFileMode); });
}

// The lock file's text: "next N", then one "N name" per bulletin, N the
// ticket of the file last moved in.
struct Tickets {
    long next = 0;
    std::map<std::string, long> moved;
};

Tickets read_tickets(int fd) {
    Tickets t;
    std::string text(kMaxTicketText, '\0');
    ssize_t n = retry_eintr([&] { return ::pread(fd, text.data(), text.size(), 0); });
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a torn last line is no ticket
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        std::string head = line.substr(0, space), rest = line.substr(space + 1);
        if (head == "next") {
            t.next = std::strtol(rest.c_str(), nullptr, 10);
        } else {
            t.moved[rest] = std::strtol(head.c_str(), nullptr, 10);
        }
    }
    return t;
}

int write_tickets(int fd, const Tickets& t) {
    std::string text = "next " + std::to_string(t.next) + "\n";
    for (const auto& [name, ticket] : t.moved)
        text += std::to_string(ticket) + " " + name + "\n";
    if (int e = linux_io::write_all(fd, text, 0)) return file_code(e);
    if (retry_eintr([&] { return ::ftruncate(fd, static_cast<off_t>(text.size())); }) < 0)
        return file_code(errno);
    return 0;
}

std::string folder_of(const std::string& target) {
    return target.substr(0, target.find_last_of('/') + 1);
}

bool folder_writable(const std::string& folder) {
    return ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK, AT_EACCESS) == 0;
}

// name.XXXXXXXX.new with eight hex digits: a new file of ours for name.
bool is_new_file_of(std::string_view file, std::string_view name) {
    std::size_t want = name.size() + 1 + kRandomDigits + kNewSuffix.size();
    if (file.size() != want || file.substr(0, name.size()) != name || file[name.size()] != '.')
        return false;
    if (file.substr(want - kNewSuffix.size()) != kNewSuffix) return false;
    for (char c : file.substr(name.size() + 1, kRandomDigits)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Removes the new files of a killed writer: a writer holds its own locked.
void clear_strays(const Replacement& r) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(r.folder.empty() ? "." : r.folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string file = it->path().filename().string();
        if (!is_new_file_of(file, r.name)) continue;
        std::string path = r.folder + file;
        int fd = open_file(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            record_lock::try_lock(fd, record_lock::Kind::Exclusive) == 0) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

void sync_folder(const std::string& folder) {
    int fd = open_file(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int make_new_file(Replacement& r, const struct stat* old) {
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(rd()));
        std::string temp = r.target + suffix;
        int fd = open_file(temp, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return file_code(errno);
        }
        // Held until the move: a later door tells it from a killed writer's.
        record_lock::try_lock(fd, record_lock::Kind::Exclusive);
        if (old) {
            // Best effort: a door that may not give the file away still writes it.
            [[maybe_unused]] int owned = ::fchown(fd, old->st_uid, old->st_gid);
            [[maybe_unused]] int moded = ::fchmod(fd, old->st_mode & 07777);
        }
        r.fd = fd;
        r.temp = temp;
        return 0;
    }
    return code::kFileExists;
}

// A character device (/dev/null switches a bulletin off) is written to as it
// is: nothing to replace, empty or take turns at. Non-blocking: a device that
// takes nothing fails the bulletin instead of holding the door.
int open_device(const std::string& target, Replacement& out) {
    Replacement r;
    r.target = target;
    r.in_place = r.device = true;
    r.fd = open_file(target, O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (r.fd < 0) return file_code(errno);
    struct stat now {};
    if (::fstat(r.fd, &now) < 0 || !S_ISCHR(now.st_mode)) {
        ::close(r.fd);
        return code::kPathFileAccess;
    }
    r.turn = r.guard = true;
    out = std::move(r);
    return 0;
}

// Whoever can write the folder can put a link (or a second name of another
// file) at the lock file: it is never written through. What is there must be
// a regular file with this one name; anything else is left alone, and the
// bulletin is written out of turn.
int open_lock_file(Replacement& r) {
    std::string path = r.folder + std::string(kLockName);
    int fd = open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ELOOP && errno != EISDIR && errno != ENXIO) return file_code(errno);
    } else {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1) {
            r.lock_fd = fd;
            return 0;
        }
        ::close(fd);
    }
    r.lock_refused = path;
    return 0;
}

void release_guard(Replacement& r) {
    if (r.device) return;
    if (r.guard) record_lock::unlock(r.lock_fd, kGuardByte, 1);
    r.guard = false;
}

}  // namespace

int prepare_replacement(const std::string& path, Replacement& out) {
    std::string target = path;
    // A bulletin the SysOp linked into the board's folder is rewritten where
    // the link points, so the link keeps working.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISCHR(st.st_mode)) return open_device(target, out);
    if (exists && !S_ISREG(st.st_mode)) return code::kPathFileAccess;
    Replacement r;
    r.target = target;
    r.folder = folder_of(target);
    r.name = target.substr(r.folder.size());
    r.in_place = exists && (st.st_nlink > 1 || !folder_writable(r.folder));
    if (r.in_place) {
        // Opened now and emptied only in turn; O_NONBLOCK in case a FIFO
        // took the file's place since.
        r.fd = open_file(target, O_WRONLY | O_NONBLOCK);
        if (r.fd < 0) return file_code(errno);
        struct stat now {};
        if (::fstat(r.fd, &now) < 0 || !S_ISREG(now.st_mode)) {
            ::close(r.fd);
            return code::kPathFileAccess;
        }
    } else if (int e = open_lock_file(r)) {
        return e;
    }
    out = std::move(r);
    return 0;
}

int try_replacement_lock(Replacement& r, ReplacementLock which, bool& got, int wait_ms) {
    bool& held = which == ReplacementLock::Turn ? r.turn : r.guard;
    got = held;
    if (held) return 0;
    int e = 0;
    if (r.in_place) {
        // The target is the turn; there are no tickets to guard.
        e = which == ReplacementLock::Turn
                ? record_lock::lock_waiting(r.fd, record_lock::Kind::Exclusive, wait_ms)
                : 0;
    } else if (r.lock_fd < 0) {
        // No lock file to take turns on: every door writes out of turn.
        e = 0;
    } else {
        e = record_lock::lock_waiting(r.lock_fd, record_lock::Kind::Exclusive, wait_ms,
                                      which == ReplacementLock::Turn ? kTurnByte : kGuardByte, 1);
    }
    if (e == EAGAIN) return 0;
    if (e != 0) return file_code(e);
    held = got = true;
    return 0;
}

int start_replacement(Replacement& r) {
    if (r.device) return 0;
    if (r.in_place) {
        if (retry_eintr([&] { return ::ftruncate(r.fd, 0); }) < 0) return file_code(errno);
        return 0;
    }
    clear_strays(r);
    int e = 0;
    if (r.lock_fd >= 0) {
        Tickets t = read_tickets(r.lock_fd);
        r.ticket = ++t.next;
        e = write_tickets(r.lock_fd, t);
    }
    struct stat st {};
    bool exists = ::stat(r.target.c_str(), &st) == 0;
    if (e == 0) e = make_new_file(r, exists ? &st : nullptr);
    release_guard(r);
    return e;
}

int finish_replacement(Replacement& r) {
    if (r.device) return 0;
    if (::fsync(r.fd) < 0 && errno != EINVAL) return file_code(errno);
    if (r.in_place) return 0;
    Tickets t = read_tickets(r.lock_fd);
    auto later = t.moved.find(r.name);
    int e = 0;
    if (later != t.moved.end() && later->second > r.ticket) {
        // A door that counted after this one has moved its bulletin in.
        drop_replacement(r);
    } else {
        struct stat st {};
        if (::lstat(r.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            e = code::kPathFileAccess;
        } else if (::rename(r.temp.c_str(), r.target.c_str()) < 0) {
            e = file_code(errno);
        } else {
            // The move itself on the disk, so the new bulletin survives a power loss.
            sync_folder(r.folder);
            t.moved[r.name] = r.ticket;
            if (r.lock_fd >= 0 && r.name.find('\n') == std::string::npos) {
                write_tickets(r.lock_fd, t);
            }
        }
    }
    release_guard(r);
    return e;
}

void drop_replacement(const Replacement& r) {
    if (!r.temp.empty()) ::unlink(r.temp.c_str());
}

void end_turn(Replacement& r) {
    if (r.device) return;
    release_guard(r);
    if (r.lock_fd >= 0) ::close(r.lock_fd);
    r.lock_fd = -1;
    r.turn = false;
}

}  // namespace kypran
