#include "listing/bulletins.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "door/locations.h"
#include "door/output.h"
#include "door/palette.h"
#include "listing/screens.h"

namespace kypran {

namespace bulletin {

namespace {

constexpr std::size_t kRuleWidth = 79;
constexpr std::string_view kHeads =
    "         BBSNAME                CITY       ST     AREA   NUMBER     DATE POSTED";
constexpr std::size_t kCreditWidth = 73;
constexpr std::string_view kCreditText =
    "VANDREL BBS LISTINGS - KEPT BY THE KYPRAN DOOR - ADD YOUR OWN BOARD TODAY";
static_assert(kCreditText.size() == kCreditWidth);

// The spaces after each field of a record line, in stored order.
constexpr std::array<std::string_view, kFieldWidths.size()> kGaps = {"   ", "    ",  "     ",
                                                                     "   ", "     ", ""};

// The colour sequence before each field of an ANSI record line; a plain line has none.
using FieldColors = std::array<std::string_view, kFieldWidths.size()>;
constexpr FieldColors kPlainColors{};
constexpr FieldColors kAnsiColors{"\x1b[32;40m", "\x1b[31;40m", "\x1b[34;40m",
                                  "\x1b[36;40m", "\x1b[35;40m", "\x1b[33;40m"};

template <std::size_t... I>
void copy_fields(char* line, const std::array<std::size_t, kFieldWidths.size()>& line_at,
                 const char* stored, std::index_sequence<I...>) {
    (std::memcpy(line + line_at[I], stored + kFieldAt[I], kFieldWidths[I]), ...);
}

Bytes esc(std::string_view sequence) {
    return "\x1b" + Bytes(sequence);
}

Bytes rule() {
    return Bytes(kRuleWidth, '-');
}

Bytes credit() {
    return "   " + Bytes(kCreditText) + "   ";
}

std::vector<Bytes> whole_bulletin(Lines lines, const std::vector<ListingRecord>& records) {
    std::vector<Bytes> out;
    Bytes stored;
    lines.write(
        [&](std::string_view line) { out.emplace_back(line); }, [&] { return records.size(); },
        [&](std::uint64_t n) -> std::string_view { return stored = records[n - 1].to_bytes(); });
    return out;
}

}  // namespace

Lines::Lines(Style style, std::string_view version) {
    bool ansi = style == Style::Ansi;
    Bytes blank = ansi ? esc("[37;40m") : "";
    Bytes title = (ansi ? esc("[2J") + esc("[32;40m") : "") + Bytes(30, ' ') + "VANDREL LISITINGS";
    Bytes version_line =
        ansi ? esc("[37;33m") + Bytes(37, ' ') + "v " + esc("[1;35;40m") : Bytes(37, ' ') + "v ";
    version_line += version;
    Bytes rule_line = (ansi ? esc("[37;40m") : "") + rule();
    Bytes heads = (ansi ? esc("[33;41m") : "") + Bytes(kHeads);
    head_ = {blank, blank, title, version_line, rule_line, heads, rule_line, blank};
    tail_ = {blank, rule_line, (ansi ? esc("[37;44m") : "") + credit(),
             ansi ? esc("[37;40m") + rule() + " " : rule()};
    // The colours and gaps are the same on every record line: only the
    // fields are copied in for each record.
    const FieldColors& colors = ansi ? kAnsiColors : kPlainColors;
    for (std::size_t i = 0; i < kFieldWidths.size(); ++i) {
        record_ += colors[i];
        field_at_[i] = record_.size();
        record_.append(kFieldWidths[i], ' ');
        record_ += kGaps[i];
    }
}

std::string_view Lines::record(std::string_view stored) {
    char* line = record_.data();
    if (stored.size() >= kRecordLength) {
        // Every record the file holds: copies of fixed sizes, without a test.
        copy_fields(line, field_at_, stored.data(),
                    std::make_index_sequence<kFieldWidths.size()>());
        return record_;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < kFieldWidths.size(); ++i) {
        std::size_t width = kFieldWidths[i];
        std::size_t have = from < stored.size() ? std::min(width, stored.size() - from) : 0;
        char* to = line + field_at_[i];
        std::copy_n(stored.data() + from, have, to);
        std::fill(to + have, to + width, ' ');
        from += width;
    }
    return record_;
}

Bytes plain_record_line(const ListingRecord& r) {
    return Bytes(Lines(Style::Plain, {}).record(r.to_bytes()));
}

Bytes ansi_record_line(const ListingRecord& r) {
    return Bytes(Lines(Style::Ansi, {}).record(r.to_bytes()));
}

std::vector<Bytes> plain_lines(std::string_view door_version,
                               const std::vector<ListingRecord>& records) {
    return whole_bulletin(Lines(Style::Plain, door_version), records);
}

std::vector<Bytes> ansi_lines(std::string_view door_version,
                              const std::vector<ListingRecord>& records) {
    return whole_bulletin(Lines(Style::Ansi, door_version), records);
}

}  // namespace bulletin

namespace {

using C = TextColor;

constexpr Piece kMadeScreen[] = {
    blank(1),
    part("OK!  ", C::BrightWhite),
    part(" DATABASE UPDATED ", C::LightRed),
    part(" AND ", C::LightCyan),
    part(" BULLETINS MADE ", C::LightGreen),
    line(" !", C::LightMagenta),
    blank(1),
    part("DONE ", C::BrightWhite),
    line("!", C::LightBlue),
    blank(1),
};

// Whether a bulletin's progress is shown: not once the call is over.
enum class Progress { Shown, Unseen };

enum class Bulletin { Plain, Ansi };

// Marks the bulletins' own steps (not the showing of their progress): a
// failure there ends the door, and the bulletins are not tried again.
class OwnSteps {
  public:
    OwnSteps(Door& door, bool own) : door_(door), saved_(door.owed.in_step) {
        door.owed.in_step = own;
    }
    ~OwnSteps() { door_.owed.in_step = saved_; }
    OwnSteps(const OwnSteps&) = delete;
    OwnSteps& operator=(const OwnSteps&) = delete;

  private:
    Door& door_;
    bool saved_;
};

// A half-written bulletin never replaces the old one: the new text goes to a
// replacement that takes the old one's place only when closed complete.
void write_bulletin(Door& door, std::string_view path, bulletin::Style style, Progress progress) {
    OwnSteps own(door, true);
    Platform& p = door.platform;
    bulletin::Lines lines(style, door.state.door_version);
    int db = database::open(door);
    int out = p.files().open_replacement(path);
    // Run for every record of the file: the record's bytes and its line are
    // made in room that serves the next record again.
    Bytes stored;
    // A dot per record read, the last ones before the bulletin is closed;
    // none once the call is over.
    const bool shown = progress == Progress::Shown;
    ProgressDots dots(door, ".", C::Yellow);
    auto show = [&](auto&& step) {
        if (!shown) return;
        OwnSteps showing(door, false);
        step();
    };
    lines.write([&](std::string_view line) { p.files().write_text_line(out, line); },
                [&] { return database::record_count(door, db); },
                [&](std::uint64_t n) {
                    std::string_view r =
                        database::read_record_bytes(door, db, static_cast<long>(n), stored);
                    show([&] { dots.add(); });
                    return r;
                });
    show([&] { dots.show_due(); });
    database::close(door, db);
    p.files().close_file(out);
}

struct Paths {
    Bytes plain, ansi;
};

Paths bulletin_paths(Door& door) {
    OwnSteps own(door, true);
    const DoorState& s = door.state;
    bool local_names = s.command_line == "LOCAL";
    Paths paths{local_names ? "BULL#1.BBS" : s.plain_bulletin_path,
                local_names ? "BULL#1.SCR" : s.ansi_bulletin_path};
    // A bulletin that is BBS.DAT itself (or a link to it) would replace the
    // listings with its text: refused before either bulletin is begun.
    const Files& files = door.platform.files();
    if (files.same_file(paths.plain, kDatabaseName) || files.same_file(paths.ansi, kDatabaseName)) {
        door.platform.fail(code::kPathFileAccess);
    }
    return paths;
}

void owe_from(Door& door, Bulletin first);

// The bulletins from first on. While the call goes on, what the listing is
// still owed goes down as each one is done.
void write_bulletins(Door& door, Bulletin first, Progress progress) {
    LocationScope scope(door, location::kScreens);
    const Paths paths = bulletin_paths(door);
    const bool call_goes_on = progress == Progress::Shown;
    if (first == Bulletin::Plain) {
        write_bulletin(door, paths.plain, bulletin::Style::Plain, progress);
        if (call_goes_on) owe_from(door, Bulletin::Ansi);
    }
    write_bulletin(door, paths.ansi, bulletin::Style::Ansi, progress);
    if (call_goes_on) door.owed = {};
}

void owe_from(Door& door, Bulletin first) {
    door.owed.work = [&door, first] { write_bulletins(door, first, Progress::Unseen); };
}

}  // namespace

void owe_bulletins(Door& door) {
    owe_from(door, Bulletin::Plain);
}

void make_bulletins(Door& door) {
    LocationScope scope(door, location::kScreens);
    write_bulletins(door, Bulletin::Plain, Progress::Shown);
    // Ends the line of the progress dots.
    end_line(door);
    show_pieces(door, kMadeScreen);
    wait_for_enter(door);
}

}  // namespace kypran
