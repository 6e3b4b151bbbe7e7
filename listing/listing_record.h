// BBS.DAT: a plain sequence of 59-byte records, one listed board each.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace kypran {

constexpr std::size_t kRecordLength = 59;
inline constexpr std::string_view kDatabaseName = "BBS.DAT";

struct ListingRecord {
    Bytes board_name;    // 25
    Bytes city;          // 11
    Bytes state;         // 2
    Bytes area_code;     // 3
    Bytes phone_number;  // 8
    Bytes date_posted;   // 10, mm-dd-yyyy

    // The 59 stored bytes, every field fitted to its width.
    Bytes to_bytes() const;
    static ListingRecord from_bytes(std::string_view bytes);
};

// Exactly n characters: cut, or padded on the right with spaces.
Bytes fit_to_width(std::string_view text, std::size_t n);
// Appends text cut or padded with spaces to n bytes.
void append_fitted(Bytes& out, std::string_view text, std::size_t n);
// a-z to A-Z; every other byte unchanged.
Bytes upper_case(std::string_view text);

// Opened and closed around each use; failures end the door through the
// run-time error handler.
namespace database {
int open(Door& door);  // created empty when missing, never truncated
long record_count(Door& door, int file);
ListingRecord read_record(Door& door, int file, long n);  // 1 <= n <= record_count
// Appends at record_count + 1 taken under an exclusive lock, and flushes the
// record to stable storage before returning.
void append_record(Door& door, int file, const ListingRecord& record);
void close(Door& door, int file);
}  // namespace database

}  // namespace kypran
