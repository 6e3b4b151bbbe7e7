// Start-up from an arbitrary DoorConfig and drop file. The input is the
// DoorConfig text, the pair of bytes 255 0, then the drop file text. The
// caller then answers the title, credits and a view and quits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace kypran::fuzz {
namespace {

// A path the door may use without leaving the run's folder: a plain name, or
// "." (a directory, where a file is expected). Anything else is replaced.
bool stays_in_folder(const std::string& path) {
    if (path == ".") return true;
    if (path.empty() || path.size() > 64 || path[0] == '.') return false;
    for (char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-' || c == '#' || c == ' ';
        if (!plain) return false;
    }
    return true;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(from, end - from));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

// The configuration as written: its own lines with CR LF, the paths the
// door opens (lines 4, 6 and 7) kept inside the run's folder.
std::string sandboxed_config(std::string_view text, std::string& drop_path) {
    std::vector<std::string> lines = split_lines(text);
    const char* fallback[] = {"DOOR.SYS", "BULL.SCR", "BULL.BBS"};
    const std::size_t path_lines[] = {3, 5, 6};
    for (int i = 0; i < 3; ++i) {
        std::size_t n = path_lines[i];
        // An empty bulletin path is a failure worth keeping.
        if (n < lines.size() && !stays_in_folder(lines[n]) && !(n > 3 && lines[n].empty())) {
            lines[n] = fallback[i];
        }
    }
    drop_path = lines.size() > 3 ? lines[3] : "";
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out;
}

}  // namespace
}  // namespace kypran::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kypran;
    std::string_view input = fuzz::as_text(data, size);
    std::size_t cut = input.find(std::string_view("\xff\0", 2));
    std::string_view config = input.substr(0, cut);
    std::string_view drop = cut == std::string_view::npos ? "" : input.substr(cut + 2);

    test::Run run("DOOR.CFG");
    fuzz::bound_waits(run);
    std::string drop_path;
    run.dir.write("DOOR.CFG", fuzz::sandboxed_config(config, drop_path));
    // A drop path that names the configuration or a directory stays as it is.
    if (!drop_path.empty() && drop_path != "." && drop_path != "DOOR.CFG") {
        run.dir.write(drop_path, std::string(drop));
    }
    run.sim->type_local("\r\rV\rN\r\rQ\r");
    fuzz::run_to_end(run);
    fuzz::require_line_handed_back(run);
    return 0;
}
