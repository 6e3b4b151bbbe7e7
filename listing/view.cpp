#include "listing/view.h"

#include <array>

#include "door/locations.h"
#include "door/output.h"
#include "door/palette.h"
#include "listing/listing_record.h"
#include "listing/screens.h"

namespace kypran {

namespace {

using C = TextColor;

constexpr std::size_t kWidth = 80;

constexpr std::string_view rule() {
    return kDashes.substr(0, kWidth);
}

// The text in the middle of a field of the width, spaces on both sides.
Bytes centred_in(std::string_view text, std::size_t width) {
    std::size_t left = (width - text.size()) / 2;
    return fit_to_width(Bytes(left, ' ') + Bytes(text), width);
}

constexpr auto header_screen(std::string_view version) {
    return std::to_array<Piece>({
        blank(1),
        line("", C::LightRed),
        line("VANDREL ", C::LightGreen, 29),
        part("v  ", C::BrightWhite, 36),
        line(version, C::LightMagenta),
        line(kDashes, C::LightBlue),
        // 80 columns with no line end: the rule below stands on the next row.
        part("         BBS NAME     ", C::BrightWhite),
        part("             CITY ", C::LightBlue),
        part("     ST      ", C::Yellow),
        part("NUMBER", C::LightRed),
        part("      DATE  POSTED   ", C::BrightWhite),
        line(kDashes, C::LightGreen),
    });
}

void print_header(Door& door) {
    begin_screen(door);
    show_pieces(door, header_screen(door.state.door_version));
}

// A stored record's fields as they are kept, read in place, between the rules.
void print_row(Door& door, std::string_view stored) {
    Bytes padded;
    if (stored.size() < kRecordLength) {
        padded = fit_to_width(stored, kRecordLength);
        stored = padded;
    }
    auto f = [stored](std::size_t i) { return stored.substr(kFieldAt[i], kFieldWidths[i]); };
    const ColoredText row[] = {
        {"|  ", C::BrightWhite},  {f(0), C::LightRed},      {" | ", C::BrightWhite},
        {f(1), C::LightGreen},    {" | ", C::BrightWhite},  {f(2), C::LightMagenta},
        {" | ", C::BrightWhite},  {f(3), C::LightBlue},     {"-", C::LightMagenta},
        {f(4), C::Yellow},        {" |  ", C::BrightWhite}, {f(5), C::BrightWhite},
        {"   |", C::BrightWhite},
    };
    show_run(door, row);
    end_line(door);
}

void print_footer(Door& door) {
    show_line(door, rule(), C::Yellow);
    // The credits box fills 80 columns; the rule follows on the next row.
    show(door, centred_in("VANDREL BOARD LIST", 24), C::BrightWhite);
    show(door, centred_in("KYPRAN", 16), C::LightCyan);
    show(door, centred_in("FOR SYSOPS", 16), C::LightMagenta);
    show(door, centred_in("ADD YOURS FROM THE MENU", 24), C::LightGreen);
    show_line(door, rule(), C::LightBlue);
    empty_lines(door, 1);
}

}  // namespace

void view_listings(Door& door) {
    LocationScope scope(door, location::kScreens);
    print_header(door);
    int file = database::open(door);
    long count = database::record_count(door, file);
    Bytes stored;
    for (long n = 1; n <= count; ++n) {
        print_row(door, database::read_record_bytes(door, file, n, stored));
    }
    database::close(door, file);
    print_footer(door);
    wait_for_enter(door);
}

}  // namespace kypran
