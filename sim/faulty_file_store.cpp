/*
 * Asks a test's fault function before an operation goes on to the wrapped store; a nonzero code is
 * returned at once and the store is not called. The operations share one piece of state,
 * waiting_for_, which lets a lock that is tried repeatedly count as one operation. The other calls
 * clear it, so a wait lasts only while tries for the same file follow each other directly.
 */
#include "sim/faulty_file_store.h"

namespace kypran {

int FaultyFileStore::fault(FileOp op, std::string_view path) {
    waiting_for_ = 0;
    return fault_ ? fault_(op, path) : 0;
}

FileResult<int> FaultyFileStore::open_input(std::string_view path) {
    if (int e = fault(FileOp::OpenInput, path)) return {0, e};
    return store_.open_input(path);
}

// Asked as ReadLine too: a loop that tests for the end before each of three lines makes 4 tests
// and 3 reads, 7 questions in all.
FileResult<bool> FaultyFileStore::end_of_file(int file) {
    if (int e = fault(FileOp::ReadLine)) return {false, e};
    return store_.end_of_file(file);
}

FileResult<std::string> FaultyFileStore::read_text_line(int file) {
    if (int e = fault(FileOp::ReadLine)) return {{}, e};
    return store_.read_text_line(file);
}

FileResult<int> FaultyFileStore::open_output(std::string_view path) {
    if (int e = fault(FileOp::OpenOutput, path)) return {0, e};
    return store_.open_output(path);
}

FileResult<int> FaultyFileStore::open_replacement(std::string_view path) {
    if (int e = fault(FileOp::OpenReplacement, path)) return {0, e};
    return store_.open_replacement(path);
}

FileResult<int> FaultyFileStore::open_append(std::string_view path) {
    if (int e = fault(FileOp::OpenAppend, path)) return {0, e};
    return store_.open_append(path);
}

int FaultyFileStore::write_text_line(int file, std::string_view text) {
    if (int e = fault(FileOp::WriteLine)) return e;
    return store_.write_text_line(file, text);
}

FileResult<int> FaultyFileStore::open_records(std::string_view path) {
    if (int e = fault(FileOp::OpenRecords, path)) return {0, e};
    return store_.open_records(path);
}

FileResult<std::uint64_t> FaultyFileStore::length(int file) {
    if (int e = fault(FileOp::Length)) return {0, e};
    return store_.length(file);
}

int FaultyFileStore::read_bytes_into(int file, std::uint64_t offset, std::size_t count,
                                     std::string& out) {
    if (int e = fault(FileOp::ReadBytes)) return e;
    return store_.read_bytes_into(file, offset, count, out);
}

int FaultyFileStore::write_bytes(int file, std::uint64_t offset, std::string_view bytes) {
    if (int e = fault(FileOp::WriteBytes)) return e;
    return store_.write_bytes(file, offset, bytes);
}

FileResult<bool> FaultyFileStore::try_lock(int file, FileLock which) {
    // A replacement's turn and guard belong to its open and its close.
    if (which != FileLock::Whole) return store_.try_lock(file, which);
    // If file 5 is held for two tries and got on the third, only the first try asks for a fault.
    // The third resets waiting_for_, so a later lock of file 5 asks again.
    if (waiting_for_ != file) {
        if (int e = fault(FileOp::Lock)) return {false, e};
    }
    FileResult<bool> got = store_.try_lock(file, which);
    waiting_for_ = !got.error && !got.value ? file : 0;
    return got;
}

int FaultyFileStore::flush(int file) {
    if (int e = fault(FileOp::Flush)) return e;
    return store_.flush(file);
}

int FaultyFileStore::truncate(int file, std::uint64_t length) {
    if (int e = fault(FileOp::Truncate)) return e;
    return store_.truncate(file, length);
}

// A fault here leaves the file open in the wrapped store. discard and close_all ask for no fault
// and still reach it.
int FaultyFileStore::close(int file) {
    if (int e = fault(FileOp::Close)) return e;
    return store_.close(file);
}

}  // namespace kypran
