// A file written beside its target and moved over it only when complete.
//
// Doors rewriting bulletins in one folder take turns, from the opening to the
// move, so that the one that counted the most listings is moved in last. The
// turn is the folder's exclusive lock, waited for up to 30 s and never past
// stop() (a hang-up); out of turn the bulletin is still written whole.
#pragma once

#include <functional>
#include <string>

namespace kypran {

struct Replacement {
    int fd = -1;         // the new file, open for writing
    std::string temp;    // its path
    std::string target;  // the file it becomes
    int turn_fd = -1;    // the folder, locked until the move
};

// Opens a new file for target (through a link, where the link points), with
// the old file's permissions and, where allowed, its owner. Returns 0 or a
// platform code; nothing is held on failure.
int open_replacement_file(const std::string& target, const std::function<bool()>& stop,
                          Replacement& out);
// Moves the written file over its target (after syncing it). Returns 0 or a
// platform code; the target stays as it was on failure. Closes nothing.
int finish_replacement(const Replacement& r);
// Removes the unfinished new file; the target stays as it was. Closes nothing.
void drop_replacement(const Replacement& r);
// Ends the turn.
void end_turn(Replacement& r);

}  // namespace kypran
