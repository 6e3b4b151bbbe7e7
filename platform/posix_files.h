// Text and record files on a POSIX file system, with failures mapped to the
// platform's codes. Shared by the Linux and the simulated machine; the
// simulated one roots relative paths in its own folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kypran {

enum class FileOp {
    OpenInput,
    ReadLine,
    OpenOutput,
    OpenReplacement,
    OpenAppend,
    WriteLine,
    OpenRecords,
    Length,
    ReadBytes,
    WriteBytes,
    Lock,
    Flush,
    Close,
    Truncate,
};

// Either a value or a platform failure code.
template <class T>
struct FileResult {
    T value{};
    int error = 0;
};

class PosixFiles {
  public:
    PosixFiles();
    ~PosixFiles();
    PosixFiles(const PosixFiles&) = delete;
    PosixFiles& operator=(const PosixFiles&) = delete;

    void set_base(std::string dir) { base_ = std::move(dir); }
    // Asked while waiting for another door's turn: true ends the wait.
    void set_stop_waiting(std::function<bool()> stop) { stop_waiting_ = std::move(stop); }
    std::string resolve(std::string_view path) const;

    FileResult<int> open_input(std::string_view path);
    FileResult<bool> end_of_file(int file);
    FileResult<std::string> read_text_line(int file);
    FileResult<int> open_output(std::string_view path);
    FileResult<int> open_replacement(std::string_view path);
    FileResult<int> open_append(std::string_view path);
    int write_text_line(int file, std::string_view text);
    FileResult<int> open_records(std::string_view path);
    FileResult<std::uint64_t> length(int file);
    FileResult<std::string> read_bytes(int file, std::uint64_t offset, std::size_t count);
    int write_bytes(int file, std::uint64_t offset, std::string_view bytes);
    int lock(int file);
    int unlock(int file);
    int flush(int file);
    // Cuts or extends the file to length bytes.
    int truncate(int file, std::uint64_t length);
    // Closing a replacement moves it over its target; a failure leaves the target as it was.
    int close(int file);
    void close_all();
    bool is_open(int file) const { return open_.count(file) != 0; }
    // Whether two paths name one file, through links and other spellings too.
    bool same_file(std::string_view a, std::string_view b) const;

    // errno to platform code.
    static int map_errno(int err);

  private:
    struct Open {
        int fd = -1;
        std::string path;         // as resolved
        std::string replace_to;   // for a replacement: the file it becomes
        int lock_fd = -1;         // for a replacement: its folder, locked until the move
        std::string read_buffer;  // text input not yet handed out
        std::size_t read_pos = 0;
        bool eof_seen = false;
        bool write_failed = false;
        std::string write_buffer;  // text output not yet written
        std::string read_ahead;    // record bytes read ahead of the caller
        std::uint64_t read_ahead_at = 0;
    };
    FileResult<int> add(int fd, std::string path, std::string replace_to = {}, int lock_fd = -1);
    static void release(Open& f);
    int fill(Open& f);
    int drain(Open& f);
    // Record bytes read ahead may be stale after any write or lock.
    void forget_read_ahead();

    std::string base_;
    std::function<bool()> stop_waiting_;
    std::map<int, Open> open_;
    int next_number_ = 1;
};

}  // namespace kypran
