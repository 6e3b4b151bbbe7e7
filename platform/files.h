// The file service: text files read and written line by line, replacements,
// appends and record files with locks. File numbers count from 1.
//
// A failing call reports its code to the run-time error handler and does not
// return (failure.h). What it leaves in place: a failed open holds nothing; a
// failed write may have written part of a text line, never part of a record
// past the old end; a replacement that fails or is not closed leaves the old
// file whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace kypran {

// The locks a file can be waited for.
enum class FileLock {
    Whole,  // a record file's own lock (shared when it is open for reading only)
    Turn,   // a replacement's turn among the writers of its folder
    Guard,  // a replacement's short lock around its start and its move
};

// Either a value or a platform failure code.
template <class T>
struct FileResult {
    T value{};
    int error = 0;
};

// A machine's table of open files; each call returns 0 or a failure code.
class FileStore {
  public:
    virtual ~FileStore() = default;
    virtual FileResult<int> open_input(std::string_view path) = 0;
    virtual FileResult<bool> end_of_file(int file) = 0;
    virtual FileResult<std::string> read_text_line(int file) = 0;
    virtual FileResult<int> open_output(std::string_view path) = 0;
    virtual FileResult<int> open_replacement(std::string_view path) = 0;
    virtual FileResult<int> open_append(std::string_view path) = 0;
    virtual int write_text_line(int file, std::string_view text) = 0;
    virtual FileResult<int> open_records(std::string_view path) = 0;
    virtual FileResult<std::uint64_t> length(int file) = 0;
    // count bytes into out, whose room the caller keeps from one read to the next.
    virtual int read_bytes_into(int file, std::uint64_t offset, std::size_t count,
                                std::string& out) = 0;
    virtual int write_bytes(int file, std::uint64_t offset, std::string_view bytes) = 0;
    // One try, never waits: true when held. Guard is held at once by a file
    // that is no replacement.
    virtual FileResult<bool> try_lock(int file, FileLock which) = 0;
    // The same, waiting up to max_ms for the lock where the machine can wait
    // asleep until its holder lets go (waits_in_kernel). Else one try.
    virtual FileResult<bool> wait_lock(int file, FileLock which, int /*max_ms*/) {
        return try_lock(file, which);
    }
    virtual bool waits_in_kernel() const { return false; }
    virtual int unlock(int file) = 0;
    // With the guard held: makes the new file of a replacement (or empties
    // the target in place, which needs the turn); releases the guard.
    virtual int start_replacement(int file) = 0;
    // Closes the file, dropping an unfinished replacement; never fails.
    virtual void discard(int file) = 0;
    virtual int flush(int file) = 0;
    virtual int truncate(int file, std::uint64_t length) = 0;
    virtual int close(int file) = 0;
    // Drops unfinished replacements, writes out the rest; never fails.
    virtual void close_all() = 0;
    virtual bool same_file(std::string_view a, std::string_view b) const = 0;
};

// How a wait for a lock passes its time: the machine's idle wait (which
// serves the SysOp's keys and draws the screen), its clock of elapsed time,
// and whether a hang-up ends the wait.
struct FileWaits {
    std::function<void(int max_ms)> pause;
    std::function<std::int64_t()> elapsed_ms;
    std::function<bool()> stop;
};

// Bounds of the waits for locks, in milliseconds of elapsed time.
namespace file_wait {
constexpr int kLockMs = 30'000;  // a record file's lock (BBS.DAT's appends)
constexpr int kTurnMs = 5'000;   // a replacement's turn; out of turn it is still written whole
constexpr int kGuardMs = 5'000;  // held by another for a few steps only
// A wait looks at the keys, the signals and the time at least this often.
constexpr int kPollMs = 50;
}  // namespace file_wait

class Files {
  public:
    Files(FileStore& store, const Failure& failure, FileWaits waits = {})
        : store_(store), failure_(failure), waits_(std::move(waits)) {}
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // Never waits: a FIFO or a device is read as far as it has bytes ready,
    // and no text file further than 4 MiB.
    int open_input(std::string_view path);
    // The same, but 0 when there is no such file (a file one may leave out).
    int open_input_if_present(std::string_view path);
    bool end_of_file(int file);
    Bytes read_text_line(int file);  // line end (CR LF or LF) stripped
    int open_output(std::string_view path);
    // A text file that replaces path only when it is closed complete; until
    // then the old file stays as it was and the new one is held exclusively.
    // Where replacing is impossible, path is rewritten in place in turn
    // (replacement_file.h). Only a regular or missing file is ever replaced
    // (else 75). Waits for the turn up to file_wait::kTurnMs; a turn that is
    // needed and not had is 70.
    int open_replacement(std::string_view path);
    int open_append(std::string_view path);
    void write_text_line(int file, std::string_view text);  // adds CR LF
    int open_records(std::string_view path);  // read/write, created empty when missing
    std::uint64_t file_length(int file);
    // Past the end reads as NUL bytes.
    Bytes read_bytes(int file, std::uint64_t offset, std::size_t count);
    // The same into out: a loop over records that keeps out allocates nothing.
    void read_bytes_into(int file, std::uint64_t offset, std::size_t count, Bytes& out);
    void write_bytes(int file, std::uint64_t offset, std::string_view bytes);
    // Exclusive (shared when open for reading only). Waits for other holders
    // up to file_wait::kLockMs, then fails with 70; a hang-up also ends it.
    void lock_file(int file);
    void unlock_file(int file);  // never fails
    void flush_file(int file);   // to stable storage
    void truncate_file(int file, std::uint64_t length);
    // Closing a replacement moves it in (waiting for its guard like a lock).
    void close_file(int file);
    // Whether two paths name one file (through links too); never fails.
    bool same_file(std::string_view a, std::string_view b) const { return store_.same_file(a, b); }
    void close_all() { store_.close_all(); }

  private:
    // 0 when held, kGaveUp when the bound passed or a hang-up ended the
    // wait, else the failure code.
    static constexpr int kGaveUp = -1;
    int wait_for_lock(int file, FileLock which, int bound_ms);
    void check_result(int error) const {
        if (error) failure_.fail(error);
    }
    template <class T>
    T value_of(FileResult<T> r) const {
        check_result(r.error);
        return std::move(r.value);
    }

    FileStore& store_;
    const Failure& failure_;
    FileWaits waits_;
};

}  // namespace kypran
