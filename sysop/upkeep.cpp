#include "sysop/upkeep.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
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
        err << "kypran: " << escaped_controls(r.message) << '\n';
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

// Records are read this many at a time (about 60 KB), whatever the file's
// size: the commands run in the same memory for any BBS.DAT.
constexpr std::uint64_t kChunkRecords = 1024;

// The file's length, taken under the door's lock so that a record being
// appended is never counted half-way; the records below it do not change
// when a door appends.
std::uint64_t locked_length(Platform& p, std::string_view path, int file) {
    step(path, "lock", [&] { p.files().lock_file(file); });
    std::uint64_t length = step(path, "read", [&] { return p.files().file_length(file); });
    p.files().unlock_file(file);
    return length;
}

// Calls each(n, stored bytes) for records first..last, reading them a chunk at a time.
template <class F>
void for_each_record(Platform& p, std::string_view path, int file, std::uint64_t first,
                     std::uint64_t last, F&& each) {
    Bytes chunk;
    for (std::uint64_t n = first; n <= last; n += kChunkRecords) {
        std::uint64_t count = std::min(kChunkRecords, last - n + 1);
        step(path, "read", [&] {
            p.files().read_bytes_into(file, (n - 1) * kRecordLength, count * kRecordLength, chunk);
        });
        for (std::uint64_t i = 0; i < count; ++i) {
            each(n + i, std::string_view(chunk).substr(i * kRecordLength, kRecordLength));
        }
    }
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
void write_bulletin(Platform& p, std::string_view path, bulletin::Lines lines,
                    std::string_view database, int db, std::uint64_t records) {
    int file = step(path, "create", [&] { return p.files().open_replacement(path); });
    auto write = [&](std::string_view line) {
        step(path, "write", [&] { p.files().write_text_line(file, line); });
    };
    for (const Bytes& l : lines.head())
        write(l);
    for_each_record(p, database, db, 1, records,
                    [&](std::uint64_t, std::string_view stored) { write(lines.record(stored)); });
    for (const Bytes& l : lines.tail())
        write(l);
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
        std::uint64_t length = locked_length(p, database, file);
        std::uint64_t whole = length / kRecordLength;
        out << record_row_of("#", {"BOARD NAME", "CITY", "ST", "AREA", "NUMBER", "POSTED"}) << '\n';
        for_each_record(p, database, file, 1, whole, [&](std::uint64_t n, std::string_view stored) {
            out << record_row(static_cast<long>(n), ListingRecord::from_bytes(stored)) << '\n';
        });
        step(database, "close", [&] { p.files().close_file(file); });
        out << count_text(whole, "record", "records") << " in " << database << '\n';
        // Listed all the same, but the file needs the SysOp's attention.
        if (length % kRecordLength != 0) {
            err << "kypran: " << escaped_controls(partial_note(database, length)) << '\n';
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
        // The later records move down a chunk at a time, from the front, before
        // the tail goes: a failure part-way leaves a record twice rather than
        // one lost.
        Bytes chunk;
        for (auto from = static_cast<std::uint64_t>(n) + 1;
             from <= static_cast<std::uint64_t>(count); from += kChunkRecords) {
            std::uint64_t records =
                std::min(kChunkRecords, static_cast<std::uint64_t>(count) - from + 1);
            std::uint64_t offset = (from - 1) * kRecordLength;
            step(database, "read",
                 [&] { p.files().read_bytes_into(file, offset, records * kRecordLength, chunk); });
            step(database, "write",
                 [&] { p.files().write_bytes(file, offset - kRecordLength, chunk); });
        }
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
        // Only checked here: the database is read below, a chunk at a time.
        step(database, "close", [&] { p.files().close_file(open_existing(p, database)); });

        // A bulletin's folder stays locked from the opening of its replacement
        // to the move, so the two are written in turn. The ANSI one is tried
        // first and dropped, so that a bad path of either stops the command
        // before the plain bulletin is replaced.
        step(ansi_path, "create", [&] { p.files().open_replacement(ansi_path); });
        p.close_all_files();

        int db = open_existing(p, database);
        std::uint64_t length = locked_length(p, database, db);
        if (length % kRecordLength != 0) {
            throw Refusal{partial_note(database, length) +
                          ". No bulletin written: cut the file to its whole records first"};
        }
        // Both bulletins hold the same records: those counted here.
        std::uint64_t records = length / kRecordLength;
        write_bulletin(p, plain_path, bulletin::Lines(bulletin::Style::Plain, kDoorVersion),
                       database, db, records);
        try {
            write_bulletin(p, ansi_path, bulletin::Lines(bulletin::Style::Ansi, kDoorVersion),
                           database, db, records);
        } catch (const Refusal& r) {
            throw Refusal{r.message + " (" + std::string(plain_path) +
                          " is already the new plain bulletin)"};
        }
        step(database, "close", [&] { p.files().close_file(db); });
        out << "wrote " << plain_path << " and " << ansi_path << " with "
            << count_text(records, "record", "records") << " from " << database << '\n';
        return 0;
    });
}

}  // namespace kypran::upkeep
