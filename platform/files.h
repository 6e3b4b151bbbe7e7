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
    virtual int lock(int file) = 0;
    virtual int unlock(int file) = 0;
    virtual int flush(int file) = 0;
    virtual int truncate(int file, std::uint64_t length) = 0;
    virtual int close(int file) = 0;
    // Drops unfinished replacements, writes out the rest; never fails.
    virtual void close_all() = 0;
    virtual bool same_file(std::string_view a, std::string_view b) const = 0;
};

class Files {
  public:
    // fault: a simulated machine's faults, 0 or the code that operation fails with.
    Files(FileStore& store, const Failure& failure,
          std::function<int(FileOp, std::string_view path)> fault = {})
        : store_(store), failure_(failure), fault_(std::move(fault)) {}
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    int open_input(std::string_view path);
    bool end_of_file(int file);
    Bytes read_text_line(int file);  // line end (CR LF or LF) stripped
    int open_output(std::string_view path);
    // A text file that replaces path only when it is closed complete; until
    // then the old file stays as it was and the new one is held exclusively.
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
    void lock_file(int file);    // exclusive, waits for other holders
    void unlock_file(int file);  // never fails
    void flush_file(int file);   // to stable storage
    void truncate_file(int file, std::uint64_t length);
    void close_file(int file);
    // Whether two paths name one file (through links too); never fails.
    bool same_file(std::string_view a, std::string_view b) const { return store_.same_file(a, b); }
    void close_all() { store_.close_all(); }

  private:
    void check(FileOp op, std::string_view path);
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
    std::function<int(FileOp, std::string_view)> fault_;
};

}  // namespace kypran
