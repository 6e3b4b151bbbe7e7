/*
 * Checks the lines of a CHAIN.TXT and turns them into a Call. The numeric fields are parsed into
 * optionals first, so one test can refuse the file before anything is built. The result is filled
 * in a local and moved out last, which is what leaves the caller's record untouched on failure.
 */
#include "door/dropfiles/chain_txt.h"

#include <utility>

#include "door/dropfiles/lines.h"
#include "platform/failure.h"

namespace kypran {

namespace {

constexpr int kChainLines = 21;

// Seconds as boards write them: whole, or with a fraction ("3600.50").
std::optional<int> seconds_of(std::string_view text) {
    std::string_view t = drop_lines::trimmed(text);
    std::size_t dot = t.find('.');
    if (dot != std::string_view::npos) {
        std::string_view fraction = t.substr(dot + 1);
        // An empty fraction passes, so "3600." is 3600 seconds; "3600.5x" is refused, and so is
        // ".50", which leaves no digits before the dot.
        if (!fraction.empty() && !drop_lines::digits_of(fraction)) return std::nullopt;
        t = t.substr(0, dot);
    }
    std::optional<Bytes> digits = drop_lines::digits_of(t);
    if (!digits) return std::nullopt;
    return drop_lines::number_of(*digits);
}

}  // namespace

bool is_chain_txt_path(std::string_view path) {
    return drop_lines::file_name_upper(path) == "CHAIN.TXT";
}

int read_chain_txt(const std::vector<Bytes>& lines, Call& call) {
    if (lines.size() < kChainLines) return code::kInputPastEnd;
    auto line = [&lines](int n) { return drop_lines::line(lines, n); };
    std::optional<Bytes> length = drop_lines::digits_of(line(10));
    std::optional<Bytes> ansi = drop_lines::digits_of(line(14));
    std::optional<Bytes> remote = drop_lines::digits_of(line(15));
    std::optional<int> seconds = seconds_of(line(16));
    std::optional<Bytes> speed = drop_lines::digits_of(line(20));
    if (!length || !ansi || !remote || !seconds || !speed) return code::kBadFileName;
    bool local = drop_lines::number_of(*remote) == 0;
    // Kept out of the test above because a local logon may hold anything here. The digits are
    // compared as text, so a remote call's "01" is refused.
    std::optional<Bytes> port = drop_lines::digits_of(line(21));
    if (!local && (!port || (*port != "1" && *port != "2"))) return code::kBadFileName;

    Call out;
    out.line = local ? CallLine::Local : CallLine::Port;
    out.port = local ? "COM0:" : "COM" + *port + ":";
    out.speed = drop_lines::number_of(*speed);
    out.data_bits = 8;
    out.node = 0;
    std::string_view real_name = line(3);
    out.caller = drop_lines::name_of(drop_lines::trimmed(real_name).empty() ? line(2) : real_name);
    // Integer division drops the odd seconds: 3659 gives 60 minutes, 59 gives 0.
    out.minutes = *seconds / 60;
    out.color = drop_lines::number_of(*ansi) == 0 ? CallColor::Plain : CallColor::Ansi;
    out.screen_lines = drop_lines::number_of(*length);
    call = std::move(out);
    return 0;
}

}  // namespace kypran
