#include "listing/listing_record.h"

#include "door/locations.h"

namespace kypran {

namespace {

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

Bytes ListingRecord::to_bytes() const {
    Bytes out;
    out.reserve(kRecordLength);
    append_fitted(out, board_name, kBoardNameWidth);
    append_fitted(out, city, kCityWidth);
    append_fitted(out, state, kStateWidth);
    append_fitted(out, area_code, kAreaCodeWidth);
    append_fitted(out, phone_number, kPhoneNumberWidth);
    append_fitted(out, date_posted, kDatePostedWidth);
    return out;
}

ListingRecord ListingRecord::from_bytes(std::string_view bytes) {
    ListingRecord r;
    Bytes* fields[] = {&r.board_name, &r.city,         &r.state,
                       &r.area_code,  &r.phone_number, &r.date_posted};
    for (std::size_t i = 0; i < kFieldAt.size(); ++i)
        *fields[i] = field(bytes, kFieldAt[i], kFieldWidths[i]);
    return r;
}

namespace database {

int open(Door& door) {
    LocationScope scope(door, location::kScreens);
    return door.platform.files().open_records(kDatabaseName);
}

long record_count(Door& door, int file) {
    LocationScope scope(door, location::kScreens);
    return static_cast<long>(door.platform.files().file_length(file) / kRecordLength);
}

ListingRecord read_record(Door& door, int file, long n) {
    Bytes buffer;
    return ListingRecord::from_bytes(read_record_bytes(door, file, n, buffer));
}

std::string_view read_record_bytes(Door& door, int file, long n, Bytes& buffer) {
    LocationScope scope(door, location::kScreens);
    auto offset = static_cast<std::uint64_t>(n - 1) * kRecordLength;
    door.platform.files().read_bytes_into(file, offset, kRecordLength, buffer);
    return buffer;
}

void append_record(Door& door, int file, const ListingRecord& record) {
    LocationScope scope(door, location::kScreens);
    Platform& p = door.platform;
    // Held from the count to the flush, so two doors adding at once never
    // take the same record number. A failure ends the door, and closing the
    // file on the way out drops the lock.
    p.files().lock_file(file);
    auto count = p.files().file_length(file) / kRecordLength;
    p.files().write_bytes(file, count * kRecordLength, record.to_bytes());
    p.files().flush_file(file);
    p.files().unlock_file(file);
}

void close(Door& door, int file) {
    LocationScope scope(door, location::kScreens);
    door.platform.files().close_file(file);
}

}  // namespace database

}  // namespace kypran
