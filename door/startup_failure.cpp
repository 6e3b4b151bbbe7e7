/*
 * Keeps in door.startup_step what start-up is working on and turns it, together with a failure
 * code, into one line of text. A step is set first and its reasons are added after, because
 * setting a step wipes what was recorded before. When a failure is told, the reason recorded for
 * its code is preferred, and the code's general words fill in where there is none.
 */
#include "door/startup_failure.h"

#include <string>

namespace kypran {

namespace {

// Every code's own words, for a step that gave no better reason: its name,
// with what it most often means at start-up where that helps.
Bytes code_words(const Door& door, int code) {
    switch (code) {
        case code::kBadFileNumber:
            return "not open (bad file number)";
        case code::kFileNotFound:
            return "not found";
        case code::kDeviceIo:
            return "device I/O error (not a working terminal, busy, or unplugged)";
        case code::kPermissionDenied:
            return "permission denied for the door's user" + user_named(door.platform);
        case code::kPathFileAccess:
            return "path/file access error (a folder, or not the kind of file it must be)";
        case code::kPathNotFound:
            return "path not found (a folder on the way is missing)";
        default:
            break;
    }
    // A code without a name still yields its number, so the result is not empty.
    std::string_view name = code::name_of(code);
    return name.empty() ? "failure " + std::to_string(code) : Bytes(name);
}

}  // namespace

void startup_step(Door& door, Bytes what) {
    door.startup_step = {};
    door.startup_step.what = std::move(what);
}

void startup_line_step(Door& door, Bytes what) {
    startup_step(door, std::move(what));
    // Must follow startup_step, whose reset of the whole record would overwrite it.
    door.startup_step.line = true;
}

void startup_reason(Door& door, int code, Bytes why) {
    door.startup_step.reasons.emplace_back(code, std::move(why));
}

void refuse_at_startup(Door& door, int code, Bytes why) {
    startup_reason(door, code, std::move(why));
    door.platform.fail(code);
}

Bytes quoted_value(std::string_view value) {
    Bytes shown = escaped_controls(value);
    // Tested after escaping: a tab is \x09 by then and brings no quotes, while a blank does.
    if (shown.empty() || shown.find(' ') != Bytes::npos) return "\"" + shown + "\"";
    return shown;
}

Bytes user_named(const Platform& p) {
    std::string user = p.user();
    return user.empty() ? Bytes{} : " " + quoted_value(user);
}

Bytes path_named(const Platform& p, std::string_view path) {
    Bytes shown = quoted_value(path);
    std::string folder = p.folder();
    // An empty path, one from the root, or an unknown folder leaves the path to stand alone.
    if (path.empty() || path.front() == '/' || folder.empty()) return shown;
    return shown + " in " + quoted_value(folder);
}

Bytes startup_failure_reason(const Door& door, int code) {
    const auto& step = door.startup_step;
    Bytes what = step.what;
    Bytes why = code_words(door, code);
    // The loop runs to the end without a break, which is what lets the last reason for a code win.
    for (const auto& [c, text] : step.reasons) {
        if (c == code) why = text;
    }
    if (step.line) {
        // The machine tried a line its own setting named; a bad file name is then that setting's.
        std::string target = door.platform.line_target();
        if (!target.empty()) {
            what = "the caller's line, " + escaped_controls(target);
            // A reason recorded for this code spoke of the text just replaced, so the general
            // words take its place; reasons for other codes stay.
            if (code == code::kBadFileName) why = code_words(door, code);
        }
    }
    return what.empty() ? why : what + ": " + why;
}

Bytes startup_failure_line(const Door& door, int code, int location) {
    // A failed log write is explained by its own log_code, so the line can tell of two different
    // failures.
    Bytes log = door.failure.logged
                    ? Bytes("DPERR.LOG has its line")
                    : "DPERR.LOG could not be written: " + code_words(door, door.failure.log_code);
    return "could not start: " + startup_failure_reason(door, code) + " (error " +
           std::to_string(code) + " at location " + std::to_string(location) + "; " + log + ")";
}

}  // namespace kypran
