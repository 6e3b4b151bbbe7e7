// A file store that fails where a test says: it wraps a real one and asks,
// before each operation of the file service, whether that operation fails.
#pragma once

#include <functional>
#include <string_view>

#include "platform/files.h"

namespace kypran {

// The file service's operations as a test names them.
enum class FileOp {
    OpenInput,
    ReadLine,  // also the end-of-file test
    OpenOutput,
    OpenReplacement,
    OpenAppend,
    WriteLine,
    OpenRecords,
    Length,
    ReadBytes,
    WriteBytes,
    Lock,  // once for each lock taken, however long it is waited for
    Flush,
    Close,
    Truncate,
};

class FaultyFileStore : public FileStore {
  public:
    // fault: 0, or the code the operation fails with (before it reaches the store).
    using Fault = std::function<int(FileOp, std::string_view path)>;
    FaultyFileStore(FileStore& store, Fault fault) : store_(store), fault_(std::move(fault)) {}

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
    FileResult<bool> try_lock(int file, FileLock which) override;
    int unlock(int file) override { return pass(store_.unlock(file)); }
    int start_replacement(int file) override { return pass(store_.start_replacement(file)); }
    void discard(int file) override {
        waiting_for_ = 0;
        store_.discard(file);
    }
    int flush(int file) override;
    int truncate(int file, std::uint64_t length) override;
    int close(int file) override;
    void close_all() override {
        waiting_for_ = 0;
        store_.close_all();
    }
    bool same_file(std::string_view a, std::string_view b) const override {
        return store_.same_file(a, b);
    }

  private:
    // The fault's code for op; every call but a repeated try for one lock ends that wait.
    int fault(FileOp op, std::string_view path = {});
    int pass(int result) {
        waiting_for_ = 0;
        return result;
    }

    FileStore& store_;
    Fault fault_;
    int waiting_for_ = 0;  // the file whose lock a try found held, or 0
};

}  // namespace kypran
