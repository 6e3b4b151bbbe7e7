// The plain and the ANSI bulletin, rebuilt from the whole of BBS.DAT.
#pragma once

#include <string_view>
#include <vector>

#include "door/door_state.h"
#include "listing/listing_record.h"

namespace kypran {

// Writes both bulletins with a progress dot per record, then the closing
// messages and the continue prompt.
void make_bulletins(Door& door);

// The lines of each bulletin, without line ends.
namespace bulletin {
Bytes plain_record_line(const ListingRecord& r);
Bytes ansi_record_line(const ListingRecord& r);
// A whole bulletin for these records, exactly as make_bulletins writes it.
std::vector<Bytes> plain_lines(std::string_view door_version,
                               const std::vector<ListingRecord>& records);
std::vector<Bytes> ansi_lines(std::string_view door_version,
                              const std::vector<ListingRecord>& records);
}  // namespace bulletin

}  // namespace kypran
