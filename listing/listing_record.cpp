#include "listing/listing_record.h"

namespace kypran {

namespace {

constexpr std::size_t kNameWidth = 25;
constexpr std::size_t kCityWidth = 11;
constexpr std::size_t kStateWidth = 2;
constexpr std::size_t kAreaWidth = 3;
constexpr std::size_t kPhoneWidth = 8;
constexpr std::size_t kDateWidth = 10;

// A field of a stored record; bytes missing from a short record read as spaces.
Bytes field(std::string_view bytes, std::size_t offset, std::size_t width) {
    Bytes out;
    append_fitted(out, offset < bytes.size() ? bytes.substr(offset, width) : "", width);
    return out;
}

}  // namespace

Bytes fit_to_width(std::string_view text, std::size_t n) {
    Bytes out;
    append_fitted(out, text, n);
    return out;
}

void append_fitted(Bytes& out, std::string_view text, std::size_t n) {
    std::string_view kept = text.substr(0, n);
    out.append(kept);
    out.append(n - kept.size(), ' ');
}

Bytes upper_case(std::string_view text) {
    Bytes out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

Bytes ListingRecord::to_bytes() const {
    Bytes out;
    out.reserve(kRecordLength);
    append_fitted(out, board_name, kNameWidth);
    append_fitted(out, city, kCityWidth);
    append_fitted(out, state, kStateWidth);
    append_fitted(out, area_code, kAreaWidth);
    append_fitted(out, phone_number, kPhoneWidth);
    append_fitted(out, date_posted, kDateWidth);
    return out;
}

ListingRecord ListingRecord::from_bytes(std::string_view bytes) {
    ListingRecord r;
    std::size_t at = 0;
    auto next = [&](std::size_t width) {
        Bytes f = field(bytes, at, width);
        at += width;
        return f;
    };
    r.board_name = next(kNameWidth);
    r.city = next(kCityWidth);
    r.state = next(kStateWidth);
    r.area_code = next(kAreaWidth);
    r.phone_number = next(kPhoneWidth);
    r.date_posted = next(kDateWidth);
    return r;
}

namespace database {

int open(Door& door) {
    LocationScope scope(door, 9);
    int file = door.platform.open_records(kDatabaseName);
    door.listing.database = file;
    return file;
}

long record_count(Door& door, int file) {
    LocationScope scope(door, 9);
    return static_cast<long>(door.platform.file_length(file) / kRecordLength);
}

ListingRecord read_record(Door& door, int file, long n) {
    LocationScope scope(door, 9);
    auto offset = static_cast<std::uint64_t>(n - 1) * kRecordLength;
    return ListingRecord::from_bytes(door.platform.read_bytes(file, offset, kRecordLength));
}

void append_record(Door& door, int file, const ListingRecord& record) {
    LocationScope scope(door, 9);
    Platform& p = door.platform;
    // Held from the count to the flush, so two doors adding at once never
    // take the same record number. A failure ends the door, and closing the
    // file on the way out drops the lock.
    p.lock_file(file);
    auto count = p.file_length(file) / kRecordLength;
    p.write_bytes(file, count * kRecordLength, record.to_bytes());
    p.flush_file(file);
    p.unlock_file(file);
}

void close(Door& door, int file) {
    LocationScope scope(door, 9);
    door.platform.close_file(file);
    if (door.listing.database == file) door.listing.database = 0;
}

}  // namespace database

}  // namespace kypran
