/*
 * Chooses a drop file's layout from its name alone and hands the lines to the matching reader.
 * Both public functions ask drop_layout, so the layout reported is the one read, and a new layout
 * needs a case in each switch.
 */
#include "door/dropfiles/drop_file.h"

#include "door/dropfiles/chain_txt.h"
#include "door/dropfiles/door32.h"
#include "door/dropfiles/door_sys.h"
#include "door/dropfiles/dorinfo.h"

namespace kypran {

namespace {

enum class DropLayout { DoorSys, Door32, Dorinfo, ChainTxt };

DropLayout drop_layout(std::string_view path) {
    if (is_door32_path(path)) return DropLayout::Door32;
    if (is_dorinfo_path(path)) return DropLayout::Dorinfo;
    if (is_chain_txt_path(path)) return DropLayout::ChainTxt;
    return DropLayout::DoorSys;
}

}  // namespace

int read_drop_file(std::string_view path, const std::vector<Bytes>& lines, Call& call, Bytes& why) {
    switch (drop_layout(path)) {
        case DropLayout::Door32:
            return read_door32(lines, call, &why);
        // The path goes along because the node stands in the file name. Here and for CHAIN.TXT,
        // why stays as it was passed in.
        case DropLayout::Dorinfo:
            return read_dorinfo(path, lines, call);
        case DropLayout::ChainTxt:
            return read_chain_txt(lines, call);
        case DropLayout::DoorSys:
            break;
    }
    // This reader has no failure to report, so the result is 0 even for an empty file.
    call = read_door_sys(lines);
    return 0;
}

std::string_view drop_file_layout(std::string_view path) {
    switch (drop_layout(path)) {
        case DropLayout::Door32:
            return "DOOR32.SYS";
        case DropLayout::Dorinfo:
            return "DORINFOn.DEF";
        case DropLayout::ChainTxt:
            return "CHAIN.TXT";
        case DropLayout::DoorSys:
            break;
    }
    return "DOOR.SYS";
}

}  // namespace kypran
