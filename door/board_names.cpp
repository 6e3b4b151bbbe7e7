/*
 * Gives a tagged call the board name listed for its tag. name_the_board reads the file whole and
 * closes it, then board_name_for searches the lines without touching a file. An empty result,
 * whatever its cause, leaves bbs_name as it was.
 */
#include "door/board_names.h"

#include "core/text.h"
#include "door/startup_failure.h"

namespace kypran {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

Bytes board_name_for(const std::vector<Bytes>& lines, std::string_view tag) {
    if (tag.empty()) return {};
    Bytes wanted = upper_case(tag);
    for (std::string_view line : lines) {
        std::size_t start = 0;
        while (start < line.size() && is_blank(line[start]))
            ++start;
        line.remove_prefix(start);
        if (line.empty() || line.front() == '#') continue;
        std::size_t end = 0;
        while (end < line.size() && !is_blank(line[end]))
            ++end;
        if (upper_case(line.substr(0, end)) != wanted) continue;
        std::string_view name = line.substr(end);
        while (!name.empty() && is_blank(name.front()))
            name.remove_prefix(1);
        while (!name.empty() && is_blank(name.back()))
            name.remove_suffix(1);
        // A line with a tag and no name does not end the search, so a later line for the same tag
        // can still give one. Among lines that do have a name, the first wins.
        if (!name.empty()) return Bytes(name);
    }
    return {};
}

void name_the_board(Door& door) {
    if (door.state.call.board_tag.empty()) return;
    Files& files = door.platform.files();
    // The step in force is kept and put back on both ways out, so the file is named only while it
    // is being read.
    auto step = door.startup_step;
    startup_step(door, Bytes(kBoardNamesFile) + ", the board names in the door's folder");
    int file = files.open_input_if_present(kBoardNamesFile);
    if (file == 0) {
        door.startup_step = std::move(step);
        return;
    }
    std::vector<Bytes> lines;
    while (!files.end_of_file(file))
        lines.push_back(files.read_text_line(file));
    files.close_file(file);
    door.startup_step = std::move(step);
    Bytes name = board_name_for(lines, door.state.call.board_tag);
    if (!name.empty()) door.state.bbs_name = std::move(name);
}

}  // namespace kypran
