/*
 * Keeps the door's open files in one table, under numbers of its own, and reports failures as the
 * door's error codes. Text reads go through a buffer that fill() tops up, text writes gather until
 * drain() sends them, and record reads come from a block read ahead that writes, locks and
 * truncations discard. A replacement goes to a temporary file that close() renames over the target
 * and close_all() drops. Errors of buffered text can surface as late as flush() or close().
 */
#include "platform/posix_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/platform.h"

namespace kypran {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr int kTurnWaitMs = 30'000, kTurnPollMs = 20;
constexpr mode_t kFileMode = 0644;
constexpr std::size_t kMaxTextLine = 32767;

// A NUL inside the name would end the C string early, so a name of a, NUL, b would open the file
// a.
bool bad_name(std::string_view path) {
    return path.empty() || path.find('\0') != std::string_view::npos;
}

int retry_open(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Returns an error code, not a count: a short write goes on from done until all bytes are out.
// With positioned false, offset is ignored and the descriptor's own position (or the end, under
// O_APPEND) is used.
int write_all(int fd, std::string_view bytes, std::uint64_t offset, bool positioned) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = positioned ? ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                          static_cast<off_t>(offset + done))
                               : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PosixFiles::map_errno(errno);
        }
        if (n == 0) return code::kDiskFull;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

PosixFiles::PosixFiles() {
    // A write past a file-size limit (ulimit -f) then fails as a full disk
    // instead of killing the program with a half-written file.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Two existing names are compared as files, so links to one file match. If either is missing, the
// paths are compared in canonical form, where t/./new equals t/new, or as normalised text if that
// fails.
bool PosixFiles::same_file(std::string_view a, std::string_view b) const {
    namespace fs = std::filesystem;
    fs::path pa = resolve(a), pb = resolve(b);
    std::error_code ea, eb;
    if (fs::exists(pa, ea) && fs::exists(pb, eb)) {
        bool same = fs::equivalent(pa, pb, ea);
        if (!ea) return same;
    }
    fs::path ca = fs::weakly_canonical(pa, ea), cb = fs::weakly_canonical(pb, eb);
    if (ea || eb) return pa.lexically_normal() == pb.lexically_normal();
    return ca == cb;
}

PosixFiles::~PosixFiles() {
    close_all();
}

int PosixFiles::map_errno(int err) {
    switch (err) {
        case ENOENT:
            return code::kFileNotFound;
        case EIO:
            return code::kDeviceIo;
        case EEXIST:
            return code::kFileExists;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return code::kDiskFull;
        case ENAMETOOLONG:
        case EINVAL:
        case ELOOP:
            return code::kBadFileName;
        case EMFILE:
        case ENFILE:
            return code::kTooManyFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EBUSY:
        case EWOULDBLOCK:
            return code::kPermissionDenied;
        case ENOTDIR:
            return code::kPathNotFound;
        case EBADF:
            return code::kBadFileNumber;
        default:
            return code::kPathFileAccess;
    }
}

// With base_ /bbs, a.txt becomes /bbs/a.txt and /tmp/a.txt stays as it is. The openers refuse an
// empty path before they come here, since under a base it would name the folder itself.
std::string PosixFiles::resolve(std::string_view path) const {
    if (base_.empty() || (!path.empty() && path.front() == '/')) return std::string(path);
    return base_ + "/" + std::string(path);
}

// Takes over fd and lock_fd, which close() or close_all() later closes. Numbers only count up, so
// a closed one does not come to mean another file. An empty replace_to marks an ordinary file.
FileResult<int> PosixFiles::add(int fd, std::string path, std::string replace_to, int lock_fd) {
    int number = next_number_++;
    Open f;
    f.fd = fd;
    f.lock_fd = lock_fd;
    f.path = std::move(path);
    f.replace_to = std::move(replace_to);
    open_.emplace(number, std::move(f));
    return {number, 0};
}

FileResult<int> PosixFiles::open_input(std::string_view path) {
    if (bad_name(path)) return {0, code::kBadFileName};
    std::string p = resolve(path);
    int fd = retry_open(p, O_RDONLY);
    if (fd < 0) return {0, map_errno(errno)};
    struct stat st {};
    // Linux opens a folder for reading without complaint and fails only at the read, so it is
    // refused here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return {0, code::kPathFileAccess};
    }
    return add(fd, p);
}

// Drops the bytes already read and adds up to one chunk behind the unread ones, so offsets taken
// before the call no longer hold. Only a read of 0 bytes sets eof_seen; a short read does not. On
// an error the unread bytes stay.
int PosixFiles::fill(Open& f) {
    if (f.read_pos > 0) {
        f.read_buffer.erase(0, f.read_pos);
        f.read_pos = 0;
    }
    std::size_t old = f.read_buffer.size();
    f.read_buffer.resize(old + kReadChunk);
    ssize_t n;
    do {
        n = ::read(f.fd, f.read_buffer.data() + old, kReadChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        f.read_buffer.resize(old);
        return map_errno(errno);
    }
    f.read_buffer.resize(old + static_cast<std::size_t>(n));
    if (n == 0) f.eof_seen = true;
    return 0;
}

// May read from the file, since only a fill that finds nothing proves the end. Bytes added to the
// file after that are not looked for.
FileResult<bool> PosixFiles::end_of_file(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return {false, code::kBadFileNumber};
    Open& f = it->second;
    while (f.read_pos >= f.read_buffer.size() && !f.eof_seen) {
        if (int e = fill(f)) return {false, e};
    }
    return {f.read_pos >= f.read_buffer.size(), 0};
}

// Collects a line across fills: with abc left in the buffer and de CR LF in the next chunk, the
// result is abcde. A last line without LF still counts; reading on after it gives kInputPastEnd,
// as an empty file does at once.
FileResult<std::string> PosixFiles::read_text_line(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return {{}, code::kBadFileNumber};
    Open& f = it->second;
    std::string line;
    bool any = false;
    auto take = [&](std::size_t end) {
        std::size_t room = kMaxTextLine - std::min(kMaxTextLine, line.size());
        line.append(f.read_buffer, f.read_pos, std::min(room, end - f.read_pos));
        // Nothing taken before a fill is no line yet: at the end it is a read past it.
        if (end > f.read_pos) any = true;
        f.read_pos = end;
    };
    for (;;) {
        std::size_t lf = f.read_buffer.find('\n', f.read_pos);
        if (lf != std::string::npos) {
            take(lf);
            ++f.read_pos;
            break;
        }
        if (f.eof_seen) {
            if (!any && f.read_pos >= f.read_buffer.size()) return {{}, code::kInputPastEnd};
            take(f.read_buffer.size());
            break;
        }
        // A line longer than any text the door keeps is cut; its rest is skipped.
        take(f.read_buffer.size());
        if (int e = fill(f)) return {{}, e};
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return {std::move(line), 0};
}

FileResult<int> PosixFiles::open_output(std::string_view path) {
    if (bad_name(path)) return {0, code::kBadFileName};
    std::string p = resolve(path);
    int fd = retry_open(p, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return {0, map_errno(errno)};
    return add(fd, p);
}

// Returns a file whose bytes go to a temporary name beside the target; the target changes only
// when close() renames it. lock_fd stays open with the entry, so a turn once taken lasts until
// after that move.
FileResult<int> PosixFiles::open_replacement(std::string_view path) {
    if (bad_name(path)) return {0, code::kBadFileName};
    std::string target = resolve(path);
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
    if (exists && S_ISDIR(st.st_mode)) return {0, code::kPathFileAccess};
    // Doors rewriting bulletins in one folder take turns, from the opening to
    // the move, so the one that counted the most listings is moved in last.
    std::string dir = target.substr(0, target.find_last_of('/') + 1);
    // For /bbs/bull the folder is /bbs/; a bare name has no slash, npos + 1 wraps to 0, and the
    // empty text becomes the current folder.
    int lock_fd = retry_open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
    if (lock_fd < 0) return {0, map_errno(errno)};
    // The turn is waited for, but not for ever: a door held up by a caller who
    // stopped reading must not hold up every other door, nor keep this one
    // from its own caller's hang-up. Out of turn, the bulletin is still whole.
    for (int waited = 0; ::flock(lock_fd, LOCK_EX | LOCK_NB) < 0;) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || waited >= kTurnWaitMs || (stop_waiting_ && stop_waiting_()))
            break;
        ::poll(nullptr, 0, kTurnPollMs);
        waited += kTurnPollMs;
    }
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(rd()));
        std::string temp = target + suffix;
        // O_EXCL refuses a name that is already there, and another random one is tried, 16 in all.
        // Being in the target's folder keeps the file on the same file system, which rename()
        // needs.
        int fd = retry_open(temp, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            int e = map_errno(errno);
            ::close(lock_fd);
            return {0, e};
        }
        // The new bulletin keeps the old one's permissions and, where the
        // door may give it, its owner.
        if (exists) {
            // Best effort: a door that may not give the file away still writes it.
            [[maybe_unused]] int owned = ::fchown(fd, st.st_uid, st.st_gid);
            // The mode comes after the owner, because a change of owner can clear the set-user and
            // set-group bits.
            [[maybe_unused]] int moded = ::fchmod(fd, st.st_mode & 07777);
        }
        return add(fd, temp, target, lock_fd);
    }
    ::close(lock_fd);
    return {0, code::kFileExists};
}

FileResult<int> PosixFiles::open_append(std::string_view path) {
    if (bad_name(path)) return {0, code::kBadFileName};
    std::string p = resolve(path);
    int fd = retry_open(p, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return {0, map_errno(errno)};
    return add(fd, p);
}

// The buffer is emptied even on a failure, so no part is sent twice; write_failed remembers the
// loss, and close() still reports it when later drains succeed.
int PosixFiles::drain(Open& f) {
    if (f.write_buffer.empty()) return 0;
    int e = write_all(f.fd, f.write_buffer, 0, false);
    f.write_buffer.clear();
    if (e) f.write_failed = true;
    return e;
}

int PosixFiles::write_text_line(int file, std::string_view text) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    Open& f = it->second;
    f.write_buffer.append(text);
    f.write_buffer.append("\r\n");
    if (f.write_buffer.size() >= kWriteChunk) return drain(f);
    return 0;
}

FileResult<int> PosixFiles::open_records(std::string_view path) {
    if (bad_name(path)) return {0, code::kBadFileName};
    std::string p = resolve(path);
    int fd = retry_open(p, O_RDWR | O_CREAT);
    if (fd < 0) return {0, map_errno(errno)};
    return add(fd, p);
}

FileResult<std::uint64_t> PosixFiles::length(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return {0, code::kBadFileNumber};
    struct stat st {};
    if (::fstat(it->second.fd, &st) < 0) return {0, map_errno(errno)};
    return {static_cast<std::uint64_t>(st.st_size), 0};
}

// Clears the block of every entry, since one file can be open under two numbers and a write
// through one would leave the other's block stale.
void PosixFiles::forget_read_ahead() {
    for (auto& [number, f] : open_) {
        f.read_ahead.clear();
    }
}

FileResult<std::string> PosixFiles::read_bytes(int file, std::uint64_t offset, std::size_t count) {
    auto it = open_.find(file);
    if (it == open_.end()) return {{}, code::kBadFileNumber};
    Open& f = it->second;
    // Records are read one by one from start to end: one system call per
    // block instead of one per record.
    if (offset < f.read_ahead_at || offset + count > f.read_ahead_at + f.read_ahead.size()) {
        // A record of 128 bytes read at 0 loads up to 65,536 bytes, so the next 511 come from
        // memory. Near the end of the file the block is shorter, and a record crossing its end is
        // read again from its own offset.
        f.read_ahead.assign(std::max(count, kReadAhead), '\0');
        f.read_ahead_at = offset;
        std::size_t done = 0;
        while (done < f.read_ahead.size()) {
            ssize_t n = ::pread(f.fd, f.read_ahead.data() + done, f.read_ahead.size() - done,
                                static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                f.read_ahead.clear();
                return {{}, map_errno(errno)};
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        f.read_ahead.resize(done);
    }
    // Past the end reads as NUL bytes, as a record file does.
    std::string out(count, '\0');
    std::uint64_t from = offset - f.read_ahead_at;
    // A record that starts beyond the end leaves the block empty, so 0 < 0 fails and the zeros
    // stay.
    if (from < f.read_ahead.size()) {
        std::size_t have = std::min<std::size_t>(count, f.read_ahead.size() - from);
        out.replace(0, have, f.read_ahead, from, have);
    }
    return {std::move(out), 0};
}

int PosixFiles::write_bytes(int file, std::uint64_t offset, std::string_view bytes) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    forget_read_ahead();
    int fd = it->second.fd;
    struct stat st {};
    bool extends =
        ::fstat(fd, &st) == 0 && offset + bytes.size() > static_cast<std::uint64_t>(st.st_size);
    int e = write_all(fd, bytes, offset, true);
    // A record that could not be written whole is taken back, so the file
    // never ends in a torn record.
    if (e != 0 && extends) {
        while (::ftruncate(fd, st.st_size) < 0 && errno == EINTR) {
        }
    }
    return e;
}

// Waits until the lock is free. The blocks read ahead are dropped because another node may have
// changed the file before this one got its turn; reads after this call fetch anew.
int PosixFiles::lock(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    forget_read_ahead();
    while (::flock(it->second.fd, LOCK_EX) < 0) {
        if (errno != EINTR) return map_errno(errno);
    }
    return 0;
}

int PosixFiles::unlock(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    ::flock(it->second.fd, LOCK_UN);
    return 0;
}

int PosixFiles::flush(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    // The drain comes first, as fsync covers only what the system was given. EINVAL (a pipe or
    // device that cannot be synced) and EROFS are not counted as failures.
    if (int e = drain(it->second)) return e;
    if (::fsync(it->second.fd) < 0 && errno != EINVAL && errno != EROFS) return map_errno(errno);
    return 0;
}

int PosixFiles::truncate(int file, std::uint64_t length) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    forget_read_ahead();
    while (::ftruncate(it->second.fd, static_cast<off_t>(length)) < 0) {
        if (errno != EINTR) return map_errno(errno);
    }
    return 0;
}

int PosixFiles::close(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    Open f = std::move(it->second);
    open_.erase(it);
    int e = drain(f);
    if (e == 0 && !f.replace_to.empty() && !f.write_failed) {
        // The contents reach the disk before the name moves to them, so a crash does not leave the
        // target's name on half-written text.
        if (::fsync(f.fd) < 0 && errno != EINVAL) e = map_errno(errno);
        if (e == 0 && ::rename(f.path.c_str(), f.replace_to.c_str()) < 0) e = map_errno(errno);
    }
    if (::close(f.fd) < 0 && e == 0 && errno != EINTR) e = map_errno(errno);
    // If the rename did not happen, the temporary file goes and the target stays as it was. The
    // lock is released after this, so the next door finds the move done or dropped.
    if (!f.replace_to.empty() && (e != 0 || f.write_failed)) ::unlink(f.path.c_str());
    release(f);
    if (e == 0 && f.write_failed) e = code::kDiskFull;
    return e;
}

void PosixFiles::release(Open& f) {
    if (f.lock_fd >= 0) ::close(f.lock_fd);
    f.lock_fd = -1;
}

// Errors are not reported here, and plain files get their last lines without an fsync. A second
// call does nothing more, as the table is empty.
void PosixFiles::close_all() {
    // An unfinished replacement is dropped: the old file stays whole.
    for (auto& [number, f] : open_) {
        if (f.replace_to.empty()) {
            drain(f);
        } else {
            ::unlink(f.path.c_str());
        }
        ::close(f.fd);
        release(f);
    }
    open_.clear();
}

}  // namespace kypran
