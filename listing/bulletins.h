// The plain and the ANSI bulletin, rebuilt from the whole of BBS.DAT.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "door/door_state.h"
#include "listing/listing_record.h"

namespace kypran {

// Writes both bulletins with a progress dot per record, then the closing
// messages and the continue prompt.
void make_bulletins(Door& door);
// The listing just stored is owed both bulletins: should the call end before
// make_bulletins has written them, whatever ends it, the door's exit writes
// them, showing nothing more to the caller.
void owe_bulletins(Door& door);

// The lines of each bulletin, without line ends.
namespace bulletin {

enum class Style { Plain, Ansi };

// One bulletin's lines: the fixed ones before and after the records, and a
// record's line made from its stored bytes. The record line is built in
// place of the last one, so a loop over a whole file allocates nothing.
class Lines {
  public:
    Lines(Style style, std::string_view door_version);
    const std::vector<Bytes>& head() const { return head_; }
    const std::vector<Bytes>& tail() const { return tail_; }
    // Valid until the next call; a short record reads as padded with spaces.
    std::string_view record(std::string_view stored);

    // The one way a bulletin is written, line by line with write(line): the
    // head, a line for each record, the tail. count() is asked once the head
    // is written; stored(n) gives record n's bytes, for n from 1 to count().
    template <class Write, class Count, class Stored>
    void write(Write&& write, Count&& count, Stored&& stored) {
        for (const Bytes& l : head_)
            write(l);
        auto records = static_cast<std::uint64_t>(count());
        for (std::uint64_t n = 1; n <= records; ++n)
            write(record(stored(n)));
        for (const Bytes& l : tail_)
            write(l);
    }

  private:
    std::vector<Bytes> head_, tail_;
    Bytes record_;
    std::array<std::size_t, 6> field_at_{};
};

Bytes plain_record_line(const ListingRecord& r);
Bytes ansi_record_line(const ListingRecord& r);
// A whole bulletin for these records, exactly as make_bulletins writes it.
std::vector<Bytes> plain_lines(std::string_view door_version,
                               const std::vector<ListingRecord>& records);
std::vector<Bytes> ansi_lines(std::string_view door_version,
                              const std::vector<ListingRecord>& records);

}  // namespace bulletin

}  // namespace kypran
