#include "posix/system_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kypran::system_log {

namespace {

constexpr std::string_view kPrefix = "kypran: ";

// JOURNAL_STREAM is "device:inode" of the stream systemd gave standard
// output and error; a copy inherited by a child with other descriptors does
// not match them.
bool is_journal_stream(const struct stat& st) {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (value == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(value, "%llu:%llu", &device, &inode) != 2) return false;
    return st.st_dev == device && st.st_ino == inode;
}

}  // namespace

bool stderr_is_foreign_socket() {
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && !is_journal_stream(st);
}

void write(Weight weight, std::string_view line) {
    static bool opened = false;
    if (!opened) {
        ::openlog("kypran", LOG_PID | LOG_NDELAY, LOG_DAEMON);
        opened = true;
    }
    if (line.substr(0, kPrefix.size()) == kPrefix) line.remove_prefix(kPrefix.size());
    std::string text(line);
    ::syslog(weight == Weight::Error ? LOG_ERR : LOG_NOTICE, "%s", text.c_str());
}

}  // namespace kypran::system_log
