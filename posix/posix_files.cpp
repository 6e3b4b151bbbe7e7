#include "posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "posix/linux_io.h"
#include "posix/record_lock.h"

namespace kypran {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr mode_t kFileMode = 0644;
constexpr std::size_t kMaxTextLine = 32767;
// What one text file is read to at most: far more than any text the door
// uses, and an end for a device that never has one (/dev/zero).
constexpr std::uint64_t kMaxTextInput = 4 * 1024 * 1024;

bool bad_name(std::string_view path) {
    return path.empty() || path.find('\0') != std::string_view::npos;
}

using linux_io::file_code;
using linux_io::retry_eintr;

int retry_open(const std::string& path, int flags) {
    return retry_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, kFileMode); });
}

// Opens a log for appending, made when missing. Never waits (a FIFO with no
// reader would hold open() for ever) and takes only a regular file: a FIFO,
// a device or a directory there is 75 and left as it is. Returns the
// descriptor, or -1 with the code in error.
int open_log(const std::string& path, int flags, int& error) {
    int fd = retry_open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | flags);
    if (fd < 0) {
        error = file_code(errno);  // ENXIO (a FIFO nobody reads) and EISDIR are 75
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        error = code::kPathFileAccess;
        ::close(fd);
        return -1;
    }
    return fd;
}

int write_file(int fd, std::string_view bytes, std::int64_t offset = -1) {
    int err = linux_io::write_all(fd, bytes, offset);
    return err == 0 ? 0 : file_code(err);
}

}  // namespace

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

std::string PosixFiles::resolve(std::string_view path) const {
    if (base_.empty() || (!path.empty() && path.front() == '/')) return std::string(path);
    return base_ + "/" + std::string(path);
}

FileResult<int> PosixFiles::add(int fd, Replacement replacement) {
    int number = next_number_++;
    Open f;
    f.fd = fd;
    f.replacement = std::move(replacement);
    open_.emplace(number, std::move(f));
    return {number, 0};
}

FileResult<int> PosixFiles::open_input(std::string_view path) {
    if (bad_name(path)) return {0, code::kBadFileName};
    std::string p = resolve(path);
    // Never waits: a FIFO with no writer opens at once (and reads as empty).
    int fd = retry_open(p, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return {0, file_code(errno)};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return {0, code::kPathFileAccess};
    }
    return add(fd);
}

PosixFiles::Open* PosixFiles::find(int file) {
    // A loop over records asks for the same one or two files again and again.
    for (const Found& r : found_) {
        if (r.open && r.number == file) return r.open;
    }
    auto it = open_.find(file);
    if (it == open_.end()) return nullptr;
    found_[next_found_] = {file, &it->second};
    next_found_ = (next_found_ + 1) % found_.size();
    return &it->second;
}

void PosixFiles::forget_found(int file) {
    for (Found& r : found_) {
        if (r.number == file) r = {};
    }
}

int PosixFiles::fill(Open& f) {
    if (f.read_pos > 0) {
        f.read_buffer.erase(0, f.read_pos);
        f.read_pos = 0;
    }
    if (f.text_read >= kMaxTextInput) {
        f.eof_seen = true;
        return 0;
    }
    std::size_t old = f.read_buffer.size();
    f.read_buffer.resize(old + kReadChunk);
    ssize_t n = retry_eintr([&] { return ::read(f.fd, f.read_buffer.data() + old, kReadChunk); });
    if (n < 0) {
        f.read_buffer.resize(old);
        // A FIFO or terminal with nothing written yet: the text ends here.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            f.eof_seen = true;
            return 0;
        }
        return file_code(errno);
    }
    f.read_buffer.resize(old + static_cast<std::size_t>(n));
    f.text_read += static_cast<std::uint64_t>(n);
    if (n == 0) f.eof_seen = true;
    return 0;
}

FileResult<bool> PosixFiles::end_of_file(int file) {
    Open* found = find(file);
    if (!found) return {false, code::kBadFileNumber};
    Open& f = *found;
    while (f.read_pos >= f.read_buffer.size() && !f.eof_seen) {
        if (int e = fill(f)) return {false, e};
    }
    return {f.read_pos >= f.read_buffer.size(), 0};
}

FileResult<std::string> PosixFiles::read_text_line(int file) {
    Open* found = find(file);
    if (!found) return {{}, code::kBadFileNumber};
    Open& f = *found;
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
    if (fd < 0) return {0, file_code(errno)};
    return add(fd);
}

FileResult<int> PosixFiles::open_replacement(std::string_view path) {
    if (bad_name(path)) return {0, code::kBadFileName};
    Replacement r;
    if (int e = prepare_replacement(resolve(path), r)) return {0, e};
    if (!r.lock_refused.empty() && notice_) {
        notice_(r.lock_refused + " is not a regular file of its own and was left alone: " + r.name +
                " was written out of turn (remove it; the next door makes a new one)");
    }
    int fd = r.fd;  // -1 until the replacement starts, unless in place
    return add(fd, std::move(r));
}

FileResult<int> PosixFiles::open_append(std::string_view path) {
    if (bad_name(path)) return {0, code::kBadFileName};
    int e = 0;
    int fd = open_log(resolve(path), 0, e);
    if (fd < 0) return {0, e};
    return add(fd);
}

int PosixFiles::drain(Open& f) {
    if (f.write_used == 0) return 0;
    int e = write_file(f.fd, std::string_view(f.write_buffer.data(), f.write_used));
    f.write_used = 0;
    if (e) f.write_failed = true;
    return e;
}

int PosixFiles::write_text_line(int file, std::string_view text) {
    Open* found = find(file);
    if (!found) return code::kBadFileNumber;
    Open& f = *found;
    // Written a block of at most kWriteChunk bytes at a time; a line that
    // would not fit sends the block before it out first.
    std::size_t n = text.size() + 2;
    int e = 0;
    if (f.write_used + n > f.write_buffer.size()) {
        e = drain(f);
        if (f.write_buffer.size() < std::max(n, kWriteChunk)) {
            f.write_buffer.resize(std::max(n, kWriteChunk));
        }
    }
    char* to = f.write_buffer.data() + f.write_used;
    std::memcpy(to, text.data(), text.size());
    to[text.size()] = '\r';
    to[text.size() + 1] = '\n';
    f.write_used += n;
    return e;
}

FileResult<int> PosixFiles::open_records(std::string_view path) {
    if (bad_name(path)) return {0, code::kBadFileName};
    std::string p = resolve(path);
    int fd = retry_open(p, O_RDWR | O_CREAT);
    if (fd < 0) return {0, file_code(errno)};
    return add(fd);
}

FileResult<std::uint64_t> PosixFiles::length(int file) {
    Open* f = find(file);
    if (!f) return {0, code::kBadFileNumber};
    struct stat st {};
    if (::fstat(f->fd, &st) < 0) return {0, file_code(errno)};
    return {static_cast<std::uint64_t>(st.st_size), 0};
}

void PosixFiles::forget_read_ahead() {
    for (auto& [number, f] : open_) {
        f.read_ahead.clear();
    }
}

int PosixFiles::read_bytes_into(int file, std::uint64_t offset, std::size_t count,
                                std::string& out) {
    Open* found = find(file);
    if (!found) return code::kBadFileNumber;
    Open& f = *found;
    // Records are read one by one from start to end: one system call per
    // block instead of one per record.
    if (offset < f.read_ahead_at || offset + count > f.read_ahead_at + f.read_ahead.size()) {
        f.read_ahead.resize(std::max(count, kReadAhead));
        f.read_ahead_at = offset;
        std::size_t done = 0;
        while (done < f.read_ahead.size()) {
            ssize_t n = retry_eintr([&] {
                return ::pread(f.fd, f.read_ahead.data() + done, f.read_ahead.size() - done,
                               static_cast<off_t>(offset + done));
            });
            if (n < 0) {
                f.read_ahead.clear();
                return file_code(errno);
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        f.read_ahead.resize(done);
    }
    std::uint64_t from = offset - f.read_ahead_at;
    if (from + count <= f.read_ahead.size()) {
        // A record inside the block read ahead: every record but the last few.
        if (out.size() != count) out.resize(count);
        std::memcpy(out.data(), f.read_ahead.data() + from, count);
        return 0;
    }
    // Past the end reads as NUL bytes, as a record file does.
    std::size_t have =
        from < f.read_ahead.size() ? std::min<std::size_t>(count, f.read_ahead.size() - from) : 0;
    out.resize(count);
    if (have > 0) std::memcpy(out.data(), f.read_ahead.data() + from, have);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(have), out.end(), '\0');
    return 0;
}

int PosixFiles::write_bytes(int file, std::uint64_t offset, std::string_view bytes) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    forget_read_ahead();
    int fd = it->second.fd;
    struct stat st {};
    bool extends =
        ::fstat(fd, &st) == 0 && offset + bytes.size() > static_cast<std::uint64_t>(st.st_size);
    int e = write_file(fd, bytes, static_cast<std::int64_t>(offset));
    // A record that could not be written whole is taken back, so the file
    // never ends in a torn record.
    if (e != 0 && extends) {
        retry_eintr([&] { return ::ftruncate(fd, st.st_size); });
    }
    return e;
}

int PosixFiles::append_locked_line(std::string_view path, std::string_view text,
                                   int lock_wait_ms) const {
    if (bad_name(path)) return code::kBadFileName;
    int e = 0;
    int fd = open_log(resolve(path), O_NOFOLLOW, e);
    if (fd < 0) return e;
    // A bounded wait: a stuck holder never keeps a door from ending.
    e = record_lock::lock_within(fd, record_lock::Kind::Exclusive, lock_wait_ms);
    if (e != 0) e = e == EAGAIN ? code::kPermissionDenied : file_code(e);
    if (e == 0) {
        std::string line(text);
        line += "\r\n";
        struct stat before {};
        bool sized = ::fstat(fd, &before) == 0;
        ssize_t n = retry_eintr([&] { return ::write(fd, line.data(), line.size()); });
        if (n != static_cast<ssize_t>(line.size())) {
            e = n < 0 ? file_code(errno) : code::kDiskFull;
            // Under the lock nobody else appended: a part line is taken back.
            if (n > 0 && sized && ::ftruncate(fd, before.st_size) < 0) e = code::kDeviceIo;
        }
        record_lock::unlock(fd);
    }
    ::close(fd);
    return e;
}

FileResult<bool> PosixFiles::try_lock(int file, FileLock which) {
    return wait_lock(file, which, 0);
}

FileResult<bool> PosixFiles::wait_lock(int file, FileLock which, int max_ms) {
    auto it = open_.find(file);
    if (it == open_.end()) return {false, code::kBadFileNumber};
    Open& f = it->second;
    if (which != FileLock::Whole) {
        if (f.replacement.target.empty()) return {which == FileLock::Guard, 0};
        bool got = false;
        int e = try_replacement_lock(
            f.replacement, which == FileLock::Turn ? ReplacementLock::Turn : ReplacementLock::Guard,
            got, max_ms);
        return {got, e};
    }
    forget_read_ahead();
    int mode = ::fcntl(f.fd, F_GETFL);
    auto kind = mode >= 0 && (mode & O_ACCMODE) == O_RDONLY ? record_lock::Kind::Shared
                                                            : record_lock::Kind::Exclusive;
    int e = record_lock::lock_waiting(f.fd, kind, max_ms);
    if (e == EAGAIN) return {false, 0};
    if (e != 0) return {false, file_code(e)};
    return {true, 0};
}

int PosixFiles::unlock(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    record_lock::unlock(it->second.fd);
    return 0;
}

int PosixFiles::start_replacement(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    Replacement& r = it->second.replacement;
    if (r.in_place && !r.turn) return code::kPermissionDenied;
    if (int e = kypran::start_replacement(r)) return e;
    it->second.fd = r.fd;
    return 0;
}

void PosixFiles::discard(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return;
    Open& f = it->second;
    if (!f.replacement.target.empty()) drop_replacement(f.replacement);
    if (f.fd >= 0) ::close(f.fd);
    end_turn(f.replacement);
    open_.erase(it);
    forget_found(file);
}

int PosixFiles::flush(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    if (int e = drain(it->second)) return e;
    if (::fsync(it->second.fd) < 0 && errno != EINVAL && errno != EROFS) return file_code(errno);
    return 0;
}

int PosixFiles::truncate(int file, std::uint64_t length) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    forget_read_ahead();
    int fd = it->second.fd;
    if (retry_eintr([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }) < 0) {
        return file_code(errno);
    }
    return 0;
}

int PosixFiles::close(int file) {
    auto it = open_.find(file);
    if (it == open_.end()) return code::kBadFileNumber;
    Open f = std::move(it->second);
    open_.erase(it);
    forget_found(file);
    bool replacing = !f.replacement.target.empty();
    int e = drain(f);
    if (e == 0 && replacing && !f.write_failed) e = finish_replacement(f.replacement);
    // Linux closes the descriptor even when close() is interrupted: no retry.
    if (f.fd >= 0 && ::close(f.fd) < 0 && e == 0 && errno != EINTR) e = file_code(errno);
    if (replacing && (e != 0 || f.write_failed)) drop_replacement(f.replacement);
    end_turn(f.replacement);
    if (e == 0 && f.write_failed) e = code::kDiskFull;
    return e;
}

void PosixFiles::close_all() {
    // An unfinished replacement is dropped: the old file stays whole.
    for (auto& [number, f] : open_) {
        if (f.replacement.target.empty()) {
            drain(f);
        } else {
            drop_replacement(f.replacement);
        }
        if (f.fd >= 0) ::close(f.fd);
        end_turn(f.replacement);
    }
    open_.clear();
    found_ = {};
}

}  // namespace kypran
