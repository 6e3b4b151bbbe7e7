// Text and record files on a POSIX file system, with failures mapped to the
// platform's codes. The Linux machine, the files-only machine and the
// simulated one each keep a table of their own; the simulated one roots
// relative paths in its own folder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "posix/replacement_file.h"

namespace kypran {

class PosixFiles : public FileStore {
  public:
    PosixFiles() = default;
    ~PosixFiles() override;
    PosixFiles(const PosixFiles&) = delete;
    PosixFiles& operator=(const PosixFiles&) = delete;

    void set_base(std::string dir) { base_ = std::move(dir); }
    // Told what the SysOp should mend that fails nothing (a lock file that
    // could not be used); without it, nobody is told.
    void on_notice(std::function<void(const std::string&)> tell) { notice_ = std::move(tell); }
    std::string resolve(std::string_view path) const;

    FileResult<int> open_input(std::string_view path) override;
    FileResult<bool> end_of_file(int file) override;
    FileResult<std::string> read_text_line(int file) override;
    FileResult<int> open_output(std::string_view path) override;
    FileResult<int> open_replacement(std::string_view path) override;
    FileResult<int> open_append(std::string_view path) override;
    int write_text_line(int file, std::string_view text) override;
    FileResult<int> open_records(std::string_view path) override;
    FileResult<std::uint64_t> length(int file) override;
    int read_bytes_into(int file, std::uint64_t offset, std::size_t count,
                        std::string& out) override;
    int write_bytes(int file, std::uint64_t offset, std::string_view bytes) override;
    // Record locks (record_lock.h), never flock: they hold on a shared folder too.
    FileResult<bool> try_lock(int file, FileLock which) override;
    FileResult<bool> wait_lock(int file, FileLock which, int max_ms) override;
    bool waits_in_kernel() const override { return true; }
    int unlock(int file) override;
    int start_replacement(int file) override;
    void discard(int file) override;
    int flush(int file) override;
    // Cuts or extends the file to length bytes.
    int truncate(int file, std::uint64_t length) override;
    // Closing a replacement moves it over its target; a failure leaves the target as it was.
    int close(int file) override;
    void close_all() override;
    // Whether two paths name one file, through links and other spellings too.
    bool same_file(std::string_view a, std::string_view b) const override;

    // Appends text and CR LF to path in one write, under a write lock shared
    // with other processes (waited for at most lock_wait_ms). Outside the file
    // table: returns 0 or a failure code, and a failed write leaves the file
    // as it was (a link at path is not followed).
    int append_locked_line(std::string_view path, std::string_view text, int lock_wait_ms) const;

  private:
    struct Open {
        int fd = -1;
        Replacement replacement;  // a target: the file is a replacement
        std::string read_buffer;  // text input not yet handed out
        std::size_t read_pos = 0;
        bool eof_seen = false;
        std::uint64_t text_read = 0;  // bytes read for text lines
        bool write_failed = false;
        std::string write_buffer;    // room for a block of text output
        std::size_t write_used = 0;  // bytes of it not yet written
        std::string read_ahead;      // record bytes read ahead of the caller
        std::uint64_t read_ahead_at = 0;
    };
    FileResult<int> add(int fd, Replacement replacement = {});
    // The open file numbered file, or null; held until it is closed.
    Open* find(int file);
    void forget_found(int file);  // before file's entry is erased
    int fill(Open& f);
    int drain(Open& f);
    // Record bytes read ahead may be stale after any write or lock.
    void forget_read_ahead();

    std::string base_;
    std::function<void(const std::string&)> notice_;
    std::map<int, Open> open_;
    // The files found last, held until they are closed.
    struct Found {
        int number = 0;
        Open* open = nullptr;
    };
    std::array<Found, 2> found_{};
    std::size_t next_found_ = 0;
    int next_number_ = 1;
};

}  // namespace kypran
