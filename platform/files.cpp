/*
 * Passes file calls on to a FileStore and turns its error codes into Failure::fail, which does not
 * return, so callers get plain values and check nothing. Locks are the exception: the store is
 * asked again and again by wait_for_lock, which gives back its outcome, so that its callers can
 * discard a file or change the code before they fail.
 */
#include "platform/files.h"

namespace kypran {

int Files::open_input(std::string_view path) {
    return value_of(store_.open_input(path));
}

int Files::open_input_if_present(std::string_view path) {
    FileResult<int> r = store_.open_input(path);
    // 0 can mean "no file" because file numbers count from 1. Only code 53 is let through; a
    // missing folder, 76, still fails.
    return r.error == code::kFileNotFound ? 0 : value_of(r);
}

bool Files::end_of_file(int file) {
    return value_of(store_.end_of_file(file));
}

Bytes Files::read_text_line(int file) {
    return value_of(store_.read_text_line(file));
}

int Files::open_output(std::string_view path) {
    return value_of(store_.open_output(path));
}

// The lock is tried before the stop and the bound are looked at, so a free lock is had even after
// a hang-up or with a bound of 0. The bound is checked between tries: at 4,990 of 5,000 ms one
// more wait of up to 50 ms may follow.
int Files::wait_for_lock(int file, FileLock which, int bound_ms) {
    std::int64_t start = waits_.elapsed_ms ? waits_.elapsed_ms() : 0;
    bool waiting = false;
    for (;;) {
        // Asleep in the lock's own queue between the looks at the keys, the
        // signals and the time: it is had as soon as its holder lets go.
        FileResult<bool> got = waiting && store_.waits_in_kernel()
                                   ? store_.wait_lock(file, which, file_wait::kPollMs)
                                   : store_.try_lock(file, which);
        if (got.error) return got.error;
        if (got.value) return 0;
        // Without a way to pause or tell the time, one try is all there is.
        if (!waits_.pause || !waits_.elapsed_ms) return kGaveUp;
        if (waits_.stop && waits_.stop()) return kGaveUp;
        if (waits_.elapsed_ms() - start >= bound_ms) return kGaveUp;
        // Where the store sleeps in wait_lock, the pause takes no time of its own, else each round
        // would wait twice.
        waits_.pause(store_.waits_in_kernel() ? 0 : file_wait::kPollMs);
        waiting = true;
    }
}

int Files::open_replacement(std::string_view path) {
    int file = value_of(store_.open_replacement(path));
    // Out of turn a replacement is still written whole and moved in only if
    // no later one is there; a rewrite in place is refused out of turn.
    int e = wait_for_lock(file, FileLock::Turn, file_wait::kTurnMs);
    if (e == 0 || e == kGaveUp) e = wait_for_lock(file, FileLock::Guard, file_wait::kGuardMs);
    if (e == 0) e = store_.start_replacement(file);
    // Discarded first, since fail does not come back and the file number would be lost with it.
    if (e != 0) {
        store_.discard(file);
        failure_.fail(e == kGaveUp ? code::kPermissionDenied : e);
    }
    return file;
}

int Files::open_append(std::string_view path) {
    return value_of(store_.open_append(path));
}

void Files::write_text_line(int file, std::string_view text) {
    check_result(store_.write_text_line(file, text));
}

int Files::open_records(std::string_view path) {
    return value_of(store_.open_records(path));
}

std::uint64_t Files::file_length(int file) {
    return value_of(store_.length(file));
}

Bytes Files::read_bytes(int file, std::uint64_t offset, std::size_t count) {
    Bytes out;
    read_bytes_into(file, offset, count, out);
    return out;
}

void Files::read_bytes_into(int file, std::uint64_t offset, std::size_t count, Bytes& out) {
    check_result(store_.read_bytes_into(file, offset, count, out));
}

void Files::write_bytes(int file, std::uint64_t offset, std::string_view bytes) {
    check_result(store_.write_bytes(file, offset, bytes));
}

void Files::lock_file(int file) {
    int e = wait_for_lock(file, FileLock::Whole, file_wait::kLockMs);
    // kGaveUp is -1, no platform code, so it must become 70 before it is reported.
    check_result(e == kGaveUp ? code::kPermissionDenied : e);
}

void Files::unlock_file(int file) {
    store_.unlock(file);
}

void Files::flush_file(int file) {
    check_result(store_.flush(file));
}

void Files::truncate_file(int file, std::uint64_t length) {
    check_result(store_.truncate(file, length));
}

void Files::close_file(int file) {
    // A guard not had drops the replacement, and the old file stays.
    if (int e = wait_for_lock(file, FileLock::Guard, file_wait::kGuardMs)) {
        store_.discard(file);
        failure_.fail(e == kGaveUp ? code::kPermissionDenied : e);
    }
    check_result(store_.close(file));
}

}  // namespace kypran
