#include "sysop/upkeep.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "door/startup.h"
#include "listing/bulletins.h"
#include "listing/listing_record.h"

namespace kypran::upkeep {

namespace {

constexpr int kAnsiLine = 6;
constexpr int kPlainLine = 7;

// A command that cannot go on: the message is told and nothing more is done.
struct Refusal {
    std::string message;
};

struct CodeName {
    int code;
    const char* text;
};

constexpr std::array<CodeName, 11> kCodeNames{{
    {code::kBadFileNumber, "bad file number"},
    {code::kFileNotFound, "file not found"},
    {code::kDeviceIo, "device I/O error"},
    {code::kFileExists, "file already exists"},
    {code::kDiskFull, "disk full"},
    {code::kInputPastEnd, "input past end of file"},
    {code::kBadFileName, "bad file name"},
    {code::kTooManyFiles, "too many files open"},
    {code::kPermissionDenied, "permission denied"},
    {code::kPathFileAccess, "path/file access error"},
    {code::kPathNotFound, "path not found"},
}};

// Runs one platform step; a failure becomes a refusal naming the file and the step.
template <class F>
auto step(std::string_view path, std::string_view doing, F&& f) {
    try {
        return f();
    } catch (const PlatformError& e) {
        throw Refusal{std::string(path) + ": cannot " + std::string(doing) + ": " +
                      code_text(e.code)};
    }
}

template <class F>
int guarded(Platform& p, std::ostream& err, F&& body) {
    try {
        return body();
    } catch (const Refusal& r) {
        p.close_all_files();
        err << "kypran: " << r.message << '\n';
        return 1;
    }
}

// Opens an existing file for reading; unlike the door's opening of BBS.DAT,
// it never creates one.
int open_existing(Platform& p, std::string_view path) {
    return step(path, "open", [&] { return p.files().open_input(path); });
}

std::string count_text(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Bytes a terminal would take as controls, or that are not ASCII, are shown
// as \xNN: a caller's listing must not be able to drive the SysOp's terminal.
std::string shown(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || b >= 127 || b == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// One row of the listing: the number, then every field at its stored width.
std::string record_row_of(std::string_view number, const ListingRecord& r) {
    std::string row =
        std::string(5 - std::min<std::size_t>(5, number.size()), ' ') + std::string(number);
    auto field = [&](const Bytes& text, std::size_t width) {
        row += "  " + shown(fit_to_width(text, width));
    };
    field(r.board_name, kBoardNameWidth);
    field(r.city, kCityWidth);
    field(r.state, kStateWidth);
    field(r.area_code, kAreaCodeWidth + 1);  // as wide as its head, AREA
    field(r.phone_number, kPhoneNumberWidth);
    field(r.date_posted, kDatePostedWidth);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

std::string record_row(long n, const ListingRecord& r) {
    return record_row_of(std::to_string(n), r);
}

std::string partial_note(std::string_view path, std::uint64_t length) {
    std::uint64_t whole = length / kRecordLength;
    return std::string(path) + ": the last " + count_text(length % kRecordLength, "byte", "bytes") +
           " (after record " + std::to_string(whole) +
           ") are not a whole record; the door ignores them";
}

// Every whole record, read under the door's lock so that no append is seen half-way.
std::vector<ListingRecord> read_records(Platform& p, std::string_view path, int file,
                                        std::uint64_t& length) {
    step(path, "lock", [&] { p.files().lock_file(file); });
    length = step(path, "read", [&] { return p.files().file_length(file); });
    std::uint64_t whole = length / kRecordLength;
    Bytes all =
        step(path, "read", [&] { return p.files().read_bytes(file, 0, whole * kRecordLength); });
    p.files().unlock_file(file);
    std::vector<ListingRecord> records;
    records.reserve(whole);
    for (std::uint64_t i = 0; i < whole; ++i) {
        records.push_back(ListingRecord::from_bytes(
            std::string_view(all).substr(i * kRecordLength, kRecordLength)));
    }
    return records;
}

// The DoorConfig as the door reads it; a short one is refused, not read past its end.
DoorConfig read_config(Platform& p, std::string_view path) {
    return read_door_config(
        p, path, [&](ConfigStep what, int n, int file, const std::function<void()>& call) {
            if (what == ConfigStep::ReadLine &&
                step(path, "read", [&] { return p.files().end_of_file(file); })) {
                throw Refusal{std::string(path) + ": has " + count_text(n - 1, "line", "lines") +
                              "; a DoorConfig has seven (line 6 the ANSI bulletin, line 7 the "
                              "plain)"};
            }
            step(path,
                 what == ConfigStep::Open    ? "open"
                 : what == ConfigStep::Close ? "close"
                                             : "read",
                 call);
        });
}

// The old bulletin is replaced only when the new one is closed complete.
void write_bulletin(Platform& p, std::string_view path, const std::vector<Bytes>& lines) {
    int file = step(path, "create", [&] { return p.files().open_replacement(path); });
    for (const Bytes& l : lines)
        step(path, "write", [&] { p.files().write_text_line(file, l); });
    step(path, "write", [&] { p.files().close_file(file); });
}

}  // namespace

std::string code_text(int c) {
    for (const CodeName& n : kCodeNames) {
        if (n.code == c) return std::string(n.text) + " (error " + std::to_string(c) + ")";
    }
    return "error " + std::to_string(c);
}

int list_records(Platform& p, std::string_view database, std::ostream& out, std::ostream& err) {
    return guarded(p, err, [&] {
        int file = open_existing(p, database);
        std::uint64_t length = 0;
        std::vector<ListingRecord> records = read_records(p, database, file, length);
        step(database, "close", [&] { p.files().close_file(file); });
        out << record_row_of("#", {"BOARD NAME", "CITY", "ST", "AREA", "NUMBER", "POSTED"}) << '\n';
        long n = 0;
        for (const ListingRecord& r : records)
            out << record_row(++n, r) << '\n';
        out << count_text(records.size(), "record", "records") << " in " << database << '\n';
        // Listed all the same, but the file needs the SysOp's attention.
        if (length % kRecordLength != 0) {
            err << "kypran: " << partial_note(database, length) << '\n';
            return 1;
        }
        return 0;
    });
}

int delete_record(Platform& p, long n, std::string_view database, std::ostream& out,
                  std::ostream& err) {
    return guarded(p, err, [&] {
        // Opened read-only first: a missing file must not be created.
        step(database, "close", [&] { p.files().close_file(open_existing(p, database)); });
        int file =
            step(database, "open for writing", [&] { return p.files().open_records(database); });
        step(database, "lock", [&] { p.files().lock_file(file); });
        std::uint64_t length = step(database, "read", [&] { return p.files().file_length(file); });
        if (length % kRecordLength != 0) {
            throw Refusal{partial_note(database, length) +
                          ". Nothing deleted: cut the file to its whole records first"};
        }
        auto count = static_cast<long>(length / kRecordLength);
        if (n < 1 || n > count) {
            throw Refusal{std::string(database) + ": no record " + std::to_string(n) +
                          "; it holds " +
                          count_text(static_cast<std::uint64_t>(count), "record", "records")};
        }
        std::uint64_t at = static_cast<std::uint64_t>(n - 1) * kRecordLength;
        Bytes gone =
            step(database, "read", [&] { return p.files().read_bytes(file, at, kRecordLength); });
        Bytes later = step(database, "read", [&] {
            return p.files().read_bytes(file, at + kRecordLength, length - at - kRecordLength);
        });
        // The later records move down before the tail goes, so a failure part-way
        // leaves a record twice rather than one lost.
        if (!later.empty())
            step(database, "write", [&] { p.files().write_bytes(file, at, later); });
        step(database, "truncate", [&] { p.files().truncate_file(file, length - kRecordLength); });
        step(database, "flush", [&] { p.files().flush_file(file); });
        p.files().unlock_file(file);
        step(database, "close", [&] { p.files().close_file(file); });
        out << "deleted record " << n << " of " << count << ": "
            << record_row(n, ListingRecord::from_bytes(gone)) << '\n';
        return 0;
    });
}

int rewrite_bulletins(Platform& p, std::string_view door_cfg, std::string_view database,
                      std::ostream& out, std::ostream& err) {
    return guarded(p, err, [&] {
        auto config = read_config(p, door_cfg);
        const Bytes& ansi_path = config.ansi_bulletin_path;
        const Bytes& plain_path = config.plain_bulletin_path;
        if (plain_path.empty() || ansi_path.empty()) {
            throw Refusal{std::string(door_cfg) + ": line " +
                          std::to_string(ansi_path.empty() ? kAnsiLine : kPlainLine) + " (the " +
                          (ansi_path.empty() ? "ANSI" : "plain") + " bulletin's path) is empty"};
        }
        const Files& files = std::as_const(p).files();  // looks only
        if (files.same_file(plain_path, ansi_path)) {
            throw Refusal{std::string(door_cfg) + ": lines 6 and 7 name the same bulletin, " +
                          plain_path};
        }
        if (files.same_file(plain_path, database) || files.same_file(ansi_path, database)) {
            throw Refusal{std::string(door_cfg) + ": a bulletin path names the database, " +
                          std::string(database)};
        }
        int db = open_existing(p, database);
        std::uint64_t length = 0;
        std::vector<ListingRecord> records = read_records(p, database, db, length);
        step(database, "close", [&] { p.files().close_file(db); });
        if (length % kRecordLength != 0) {
            throw Refusal{partial_note(database, length) +
                          ". No bulletin written: cut the file to its whole records first"};
        }

        // A bulletin's folder stays locked from the opening of its replacement
        // to the move, so the two are written in turn. The ANSI one is tried
        // first and dropped, so that a bad path of either stops the command
        // before the plain bulletin is replaced.
        step(ansi_path, "create", [&] { p.files().open_replacement(ansi_path); });
        p.close_all_files();
        write_bulletin(p, plain_path, bulletin::plain_lines(kDoorVersion, records));
        try {
            write_bulletin(p, ansi_path, bulletin::ansi_lines(kDoorVersion, records));
        } catch (const Refusal& r) {
            throw Refusal{r.message + " (" + std::string(plain_path) +
                          " is already the new plain bulletin)"};
        }
        out << "wrote " << plain_path << " and " << ansi_path << " with "
            << count_text(records.size(), "record", "records") << " from " << database << '\n';
        return 0;
    });
}

}  // namespace kypran::upkeep
