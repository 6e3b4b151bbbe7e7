/*
 * Asks the system afresh on each call and keeps nothing between calls; failures come back as an
 * empty string, a user number or a code.
 */
#include "posix/door_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "posix/linux_io.h"

namespace kypran::door_folder {

std::string current() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        // Only ERANGE means the buffer is too small; it doubles from 4096 bytes, and the last try
        // is with 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string user() {
    uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found null, so both are tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

int may_write(std::string_view path) {
    std::string p(path);
    if (::eaccess(p.c_str(), W_OK) == 0) return 0;
    if (errno != ENOENT) return linux_io::file_code(errno);
    // Missing: its folder must take a new file.
    std::size_t slash = p.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "x/a.txt" gives "x".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    // Searched with the effective user, as the door opens files.
    if (::eaccess(folder.c_str(), W_OK | X_OK) == 0) return 0;
    return linux_io::file_code(errno);
}

}  // namespace kypran::door_folder
