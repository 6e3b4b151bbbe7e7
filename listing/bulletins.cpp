#include "listing/bulletins.h"

#include <array>

#include "door/locations.h"
#include "door/output.h"
#include "door/palette.h"
#include "listing/screens.h"

namespace kypran {

namespace {

using C = TextColor;

constexpr std::size_t kRuleWidth = 79;
constexpr std::string_view kHeads =
    "         BBSNAME                CITY       ST     AREA   NUMBER     DATE POSTED";
constexpr std::size_t kCreditWidth = 73;
constexpr std::string_view kCreditText =
    "VANDREL BBS LISTINGS - KEPT BY THE KYPRAN DOOR - ADD YOUR OWN BOARD TODAY";
static_assert(kCreditText.size() == kCreditWidth);

Bytes esc(std::string_view sequence) {
    return "\x1b" + Bytes(sequence);
}

Bytes rule() {
    return Bytes(kRuleWidth, '-');
}

Bytes credit() {
    return "   " + Bytes(kCreditText) + "   ";
}

// The lines of one kind of bulletin, plain or ANSI.
struct Kind {
    Bytes (*record_line)(const ListingRecord&);
    Bytes blank, title, version, rule, heads, credit, closing_rule;
};

Kind plain_kind(std::string_view version) {
    return {bulletin::plain_record_line,
            "",
            Bytes(30, ' ') + "VANDREL LISITINGS",
            Bytes(37, ' ') + "v " + Bytes(version),
            rule(),
            Bytes(kHeads),
            credit(),
            rule()};
}

Kind ansi_kind(std::string_view version) {
    return {bulletin::ansi_record_line,
            esc("[37;40m"),
            esc("[2J") + esc("[32;40m") + Bytes(30, ' ') + "VANDREL LISITINGS",
            esc("[37;33m") + Bytes(37, ' ') + "v " + esc("[1;35;40m") + Bytes(version),
            esc("[37;40m") + rule(),
            esc("[33;41m") + Bytes(kHeads),
            esc("[37;44m") + credit(),
            esc("[37;40m") + rule() + " "};
}

std::vector<const Bytes*> head_lines(const Kind& k) {
    return {&k.blank, &k.blank, &k.title, &k.version, &k.rule, &k.heads, &k.rule, &k.blank};
}

std::vector<const Bytes*> tail_lines(const Kind& k) {
    return {&k.blank, &k.rule, &k.credit, &k.closing_rule};
}

std::vector<Bytes> whole_bulletin(const Kind& k, const std::vector<ListingRecord>& records) {
    std::vector<Bytes> out;
    for (const Bytes* l : head_lines(k)) {
        out.push_back(*l);
    }
    for (const ListingRecord& r : records) {
        out.push_back(k.record_line(r));
    }
    for (const Bytes* l : tail_lines(k)) {
        out.push_back(*l);
    }
    return out;
}

void progress_dot(Door& door) {
    show(door, ".", C::Yellow);
    door.state.no_newline = 1;
    print_line(door);
}

// A half-written bulletin never replaces the old one: the new text goes to a
// replacement that takes the old one's place only when closed complete.
void write_bulletin(Door& door, std::string_view path, const Kind& k) {
    Platform& p = door.platform;
    int db = database::open(door);
    int out = p.files().open_replacement(path);
    for (const Bytes* l : head_lines(k)) {
        p.files().write_text_line(out, *l);
    }
    long count = database::record_count(door, db);
    for (long n = 1; n <= count; ++n) {
        ListingRecord r = database::read_record(door, db, n);
        progress_dot(door);
        p.files().write_text_line(out, k.record_line(r));
    }
    for (const Bytes* l : tail_lines(k)) {
        p.files().write_text_line(out, *l);
    }
    database::close(door, db);
    p.files().close_file(out);
}

}  // namespace

namespace bulletin {

namespace {

// The colour sequence before each field of an ANSI record line; a plain line has none.
using FieldColors = std::array<std::string_view, 6>;
constexpr FieldColors kPlainColors{};
constexpr FieldColors kAnsiColors{"\x1b[32;40m", "\x1b[31;40m", "\x1b[34;40m",
                                  "\x1b[36;40m", "\x1b[35;40m", "\x1b[33;40m"};

// Written for every record of the file: built in one buffer.
Bytes record_line(const ListingRecord& r, const FieldColors& colors) {
    struct Field {
        const Bytes& text;
        std::size_t width;
        std::string_view gap;  // the spaces after it
    };
    const Field fields[] = {{r.board_name, kBoardNameWidth, "   "},
                            {r.city, kCityWidth, "    "},
                            {r.state, kStateWidth, "     "},
                            {r.area_code, kAreaCodeWidth, "   "},
                            {r.phone_number, kPhoneNumberWidth, "     "},
                            {r.date_posted, kDatePostedWidth, ""}};
    Bytes out;
    out.reserve(127);
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        out += colors[i];
        append_fitted(out, fields[i].text, fields[i].width);
        out += fields[i].gap;
    }
    return out;
}

}  // namespace

Bytes plain_record_line(const ListingRecord& r) {
    return record_line(r, kPlainColors);
}

Bytes ansi_record_line(const ListingRecord& r) {
    return record_line(r, kAnsiColors);
}

std::vector<Bytes> plain_lines(std::string_view door_version,
                               const std::vector<ListingRecord>& records) {
    return whole_bulletin(plain_kind(door_version), records);
}

std::vector<Bytes> ansi_lines(std::string_view door_version,
                              const std::vector<ListingRecord>& records) {
    return whole_bulletin(ansi_kind(door_version), records);
}

}  // namespace bulletin

void make_bulletins(Door& door) {
    LocationScope scope(door, location::kScreens);
    const DoorState& s = door.state;
    bool local_names = s.command_line == "LOCAL";
    write_bulletin(door, local_names ? "BULL#1.BBS" : s.plain_bulletin_path,
                   plain_kind(s.door_version));
    write_bulletin(door, local_names ? "BULL#1.SCR" : s.ansi_bulletin_path,
                   ansi_kind(s.door_version));
    // Ends the line of the progress dots.
    end_line(door);
    empty_lines(door, 1);
    show(door, "OK!  ", C::BrightWhite);
    show(door, " DATABASE UPDATED ", C::LightRed);
    show(door, " AND ", C::LightCyan);
    show(door, " BULLETINS MADE ", C::LightGreen);
    show_line(door, " !", C::LightMagenta);
    empty_lines(door, 1);
    show(door, "DONE ", C::BrightWhite);
    show_line(door, "!", C::LightBlue);
    empty_lines(door, 1);
    wait_for_enter(door);
}

}  // namespace kypran
