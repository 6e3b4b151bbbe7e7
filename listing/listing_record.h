// BBS.DAT: a plain sequence of 59-byte records, one listed board each.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "door/door_files.h"
#include "door/door_state.h"

namespace kypran {

// The widths of the record's fields, in their order.
constexpr std::size_t kBoardNameWidth = 25;
constexpr std::size_t kCityWidth = 11;
constexpr std::size_t kStateWidth = 2;
constexpr std::size_t kAreaCodeWidth = 3;
constexpr std::size_t kPhoneNumberWidth = 8;
constexpr std::size_t kDatePostedWidth = 10;
constexpr std::size_t kRecordLength = kBoardNameWidth + kCityWidth + kStateWidth + kAreaCodeWidth +
                                      kPhoneNumberWidth + kDatePostedWidth;
static_assert(kRecordLength == 59);
// The same widths as a table, and where each field starts in a record.
constexpr std::array<std::size_t, 6> kFieldWidths = {
    kBoardNameWidth, kCityWidth, kStateWidth, kAreaCodeWidth, kPhoneNumberWidth, kDatePostedWidth};
constexpr std::array<std::size_t, 6> kFieldAt = [] {
    std::array<std::size_t, 6> at{};
    for (std::size_t i = 1; i < at.size(); ++i)
        at[i] = at[i - 1] + kFieldWidths[i - 1];
    return at;
}();

struct ListingRecord {
    Bytes board_name;
    Bytes city;
    Bytes state;
    Bytes area_code;
    Bytes phone_number;
    Bytes date_posted;  // mm-dd-yyyy

    // The 59 stored bytes, every field fitted to its width.
    Bytes to_bytes() const;
    static ListingRecord from_bytes(std::string_view bytes);
};

// Exactly n characters: cut, or padded on the right with spaces.
Bytes fit_to_width(std::string_view text, std::size_t n);
// Appends text cut or padded with spaces to n bytes.
void append_fitted(Bytes& out, std::string_view text, std::size_t n);

// Opened and closed around each use; failures end the door through the
// run-time error handler.
namespace database {
int open(Door& door);  // created empty when missing, never truncated
long record_count(Door& door, int file);
ListingRecord read_record(Door& door, int file, long n);  // 1 <= n <= record_count
// Record n's 59 stored bytes, read into buffer (kept by the caller from one
// record to the next); the view is of buffer.
std::string_view read_record_bytes(Door& door, int file, long n, Bytes& buffer);
// Appends at record_count + 1 taken under an exclusive lock, and flushes the
// record to stable storage before returning.
void append_record(Door& door, int file, const ListingRecord& record);
void close(Door& door, int file);
}  // namespace database

}  // namespace kypran
