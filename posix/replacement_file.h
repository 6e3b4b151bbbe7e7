// A bulletin rewritten whole: a new file written beside its target and moved
// over it when complete, or, where that cannot be done, the target itself
// rewritten in place.
//
// Only a regular file, or a missing one, is ever replaced or rewritten; a
// block device, a FIFO or a directory at the path is refused (75) and left
// alone. A character device is written to as it is (/dev/null switches a
// bulletin off): its turn is always free, nothing is emptied, synced or moved.
//
// Rewritten in place when the target has more than one hard link (so every
// link shows the new text) or its folder may not be written (no new file can
// be made there); replaced otherwise.
//
// Doors rewriting bulletins in one folder take turns. The turn is a record
// lock on the folder's lock file, KYPRAN.LCK (in place: on the target
// itself), held from the opening to the move. The lock file also keeps a
// ticket per bulletin, taken at the opening, before the listings are counted:
// a new file is moved in only when no file with a later ticket has been moved
// in since, so the door that counted last (and so the most) is the one the
// board shows, whatever the timing. A second record lock on the lock file
// guards the tickets, the clearing of stray new files and each move; it is
// held only for those few steps.
//
// Each new file is locked by its writer while it is written: a new file
// (target.XXXXXXXX.new) that nobody holds is one whose writer was killed, and
// the next opening in that folder removes it.
#pragma once

#include <string>

namespace kypran {

struct Replacement {
    int fd = -1;         // the new file, or the target rewritten in place
    std::string temp;    // its path; empty in place
    std::string target;  // the file it becomes
    std::string name;    // the target's name in its folder
    std::string folder;  // with its trailing slash, or empty for the current one
    int lock_fd = -1;    // the folder's lock file; -1 in place or when refused
    // The lock file's path when what is there was not used (a link, a second
    // name, no regular file): the bulletin is then written out of turn.
    std::string lock_refused;
    bool in_place = false;
    bool device = false;  // a character device, written to as it is
    bool turn = false;    // the turn is held
    bool guard = false;   // the tickets' lock is held
    long ticket = 0;
};

enum class ReplacementLock { Turn, Guard };

// Checks the target (through a link, where the link points) and opens what
// its turn is taken on. Returns 0 or a platform code; nothing is held on
// failure. A lock file that is not a regular file of its own is not used
// (lock_refused): the turn and the guard are then had at once, and no ticket
// is kept.
int prepare_replacement(const std::string& path, Replacement& out);
// One try at the turn or the guard, waiting for it up to wait_ms (0: not at
// all). Returns 0 and sets got, or a platform code.
int try_replacement_lock(Replacement& r, ReplacementLock which, bool& got, int wait_ms = 0);
// With the guard held (and the turn, in place): clears stray new files, takes
// the ticket and makes the new file, or empties the target. Releases the guard.
int start_replacement(Replacement& r);
// With the guard held: moves the written file in (after syncing it and before
// syncing the folder), unless a later one is there already, in which case it
// is dropped; in place, syncs the target. Returns 0 or a platform code; the
// target stays as it was on failure. Closes nothing.
int finish_replacement(Replacement& r);
// Removes an unfinished new file; the target stays as it was (in place: as
// far as it got). Closes nothing.
void drop_replacement(const Replacement& r);
// Releases the locks and closes the lock file.
void end_turn(Replacement& r);

}  // namespace kypran
