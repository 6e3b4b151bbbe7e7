#include "sysop/upkeep.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <iterator>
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

// A listing's rows: the record number, then each field in its column.
constexpr std::size_t kNumberWidth = 5;
constexpr std::string_view kGap = "  ";
// The columns' widths: the fields', the area code's as wide as its head, AREA.
constexpr std::size_t kShownWidths[] = {kBoardNameWidth,    kCityWidth,        kStateWidth,
                                        kAreaCodeWidth + 1, kPhoneNumberWidth, kDatePostedWidth};
static_assert(std::size(kShownWidths) == kFieldWidths.size());
constexpr std::string_view kHeads[] = {"BOARD NAME", "CITY", "ST", "AREA", "NUMBER", "POSTED"};
// The longest row: every byte of a record escaped, and a number of 20 digits.
constexpr std::size_t kMaxRow = 20 + std::size(kShownWidths) * kGap.size() + 4 * kRecordLength + 1;

// Bytes a terminal would take as controls, or that are not ASCII, are shown
// as \xNN, and so is '\' itself, so that every '\' begins one: a caller's
// listing must not be able to drive the SysOp's terminal.
bool shown_as_is(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 32 && b < 127 && c != '\\';
}

// Appends the field's bytes in exactly the column's width, so that the
// columns stay aligned: the trailing blanks make room for the escapes, and a
// field that still does not fit is cut at an escape's edge and ends in a lone
// '\' (which begins no escape).
void append_field(Bytes& out, std::string_view text, std::size_t shown) {
    std::size_t used = text.find_last_not_of(' ') + 1;  // 0 for blanks only
    text = text.substr(0, used);
    std::size_t wanted = 0;
    for (char c : text)
        wanted += shown_as_is(c) ? 1 : 4;
    if (wanted == text.size() && wanted <= shown) {
        out.append(text);
        out.append(shown - wanted, ' ');
        return;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t room = wanted <= shown ? shown : shown - 1;
    std::size_t start = out.size();
    for (char c : text) {
        std::size_t width = shown_as_is(c) ? 1 : 4;
        if (out.size() - start + width > room) break;
        if (width == 1) {
            out.push_back(c);
        } else {
            auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    if (wanted > shown) out.push_back('\\');
    out.append(shown - (out.size() - start), ' ');
}

// Appends one row of the listing and its line end: the number, then every
// field in its column; no blank at the end.
template <class FieldAt>
void append_row(Bytes& out, std::string_view number, FieldAt&& field_at) {
    out.append(kNumberWidth - std::min(kNumberWidth, number.size()), ' ');
    out.append(number);
    for (std::size_t i = 0; i < std::size(kShownWidths); ++i) {
        out.append(kGap);
        append_field(out, field_at(i), kShownWidths[i]);
    }
    out.resize(out.find_last_not_of(' ') + 1);
    out.push_back('\n');
}

// Every byte of a record shown as it is (the usual record): its fields, with
// the blanks they are stored with, are the columns already.
bool plain_record(std::string_view stored) {
    if (stored.size() < kRecordLength) return false;
    // Eight bytes at a time: one below 32 or from 127 up, or a '\\'.
    constexpr std::uint64_t kHigh = in_every_byte(0x80);
    std::uint64_t escaped = 0;
    std::size_t i = 0;
    for (; i + 8 <= kRecordLength; i += 8) {
        std::uint64_t x = load_eight(stored.data() + i);
        escaped |= (x & kHigh) | ((x - in_every_byte(32)) & ~x & kHigh) |
                   zero_bytes(x ^ in_every_byte(127)) | zero_bytes(x ^ in_every_byte('\\'));
    }
    for (; i < kRecordLength; ++i)
        escaped |= shown_as_is(stored[i]) ? 0 : 1;
    return escaped == 0;
}

void append_record_row(Bytes& out, std::uint64_t n, std::string_view stored) {
    char digits[24];
    auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), n);
    std::string_view number(digits, static_cast<std::size_t>(end - digits));
    if (!plain_record(stored)) {
        append_row(out, number,
                   [&](std::size_t i) { return stored.substr(kFieldAt[i], kFieldWidths[i]); });
        return;
    }
    // As append_row makes it: a field's trailing blanks and its column's
    // padding are the same blanks, and the row's last ones are cut.
    out.append(kNumberWidth - std::min(kNumberWidth, number.size()), ' ');
    out.append(number);
    for (std::size_t i = 0; i < std::size(kShownWidths); ++i) {
        out.append(kGap);
        out.append(stored.substr(kFieldAt[i], kFieldWidths[i]));
        if (kShownWidths[i] > kFieldWidths[i]) out.append(kShownWidths[i] - kFieldWidths[i], ' ');
    }
    out.resize(out.find_last_not_of(' ') + 1);
    out.push_back('\n');
}

void append_head_row(Bytes& out) {
    append_row(out, "#", [](std::size_t i) { return kHeads[i]; });
}

// A listing goes out in blocks of this size, the rows made in place.
constexpr std::size_t kOutBlock = 64 * 1024;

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

// The records of an open database, read a chunk at a time as they are asked for.
class ChunkedRecords {
  public:
    ChunkedRecords(Platform& p, std::string_view path, int file, std::uint64_t last)
        : p_(p), path_(path), file_(file), last_(last) {}
    // Record n's stored bytes (n <= last), valid until the next call.
    std::string_view at(std::uint64_t n) {
        if (n < first_ || n >= first_ + count_) {
            first_ = n;
            count_ = std::min(kChunkRecords, last_ - n + 1);
            step(path_, "read", [&] {
                p_.files().read_bytes_into(file_, (n - 1) * kRecordLength, count_ * kRecordLength,
                                           chunk_);
            });
        }
        return std::string_view(chunk_).substr((n - first_) * kRecordLength, kRecordLength);
    }

  private:
    Platform& p_;
    std::string_view path_;
    int file_;
    std::uint64_t last_, first_ = 0, count_ = 0;
    Bytes chunk_;
};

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
    ChunkedRecords stored(p, database, db, records);
    lines.write(
        [&](std::string_view line) {
            step(path, "write", [&] { p.files().write_text_line(file, line); });
        },
        [&] { return records; }, [&](std::uint64_t n) { return stored.at(n); });
    step(path, "write", [&] { p.files().close_file(file); });
}

}  // namespace

std::string code_text(int c) {
    std::string_view name = code::name_of(c);
    if (name.empty()) return "error " + std::to_string(c);
    return std::string(name) + " (error " + std::to_string(c) + ")";
}

int list_records(Platform& p, std::string_view database, std::ostream& out, std::ostream& err) {
    Bytes block;
    block.reserve(kOutBlock + kMaxRow);
    auto write_block = [&] {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        block.clear();
        out.flush();
    };
    return guarded(p, err, [&] {
        std::uint64_t length = 0;
        try {
            int file = open_existing(p, database);
            length = locked_length(p, database, file);
            append_head_row(block);
            ChunkedRecords stored(p, database, file, length / kRecordLength);
            for (std::uint64_t n = 1; n <= length / kRecordLength; ++n) {
                append_record_row(block, n, stored.at(n));
                if (block.size() >= kOutBlock) {
                    out.write(block.data(), kOutBlock);
                    block.erase(0, kOutBlock);
                }
            }
            step(database, "close", [&] { p.files().close_file(file); });
        } catch (...) {
            // What was listed goes out before the message of the step that failed.
            write_block();
            throw;
        }
        block += count_text(length / kRecordLength, "record", "records") + " in " +
                 std::string(database) + '\n';
        write_block();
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
        Bytes row;
        append_record_row(row, static_cast<std::uint64_t>(n), gone);
        out << "deleted record " << n << " of " << count << ": " << row;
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
