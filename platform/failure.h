// How platform calls fail and how the program ends.
//
// Failures are not returned. A failing call reports its platform code to the
// installed handler, which is expected to end the program; without a handler,
// or when the handler returns, the call throws PlatformError. end_program
// throws ProgramEnd, which the program's entry point (or a test) catches: no
// exit returns to the code that started it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace kypran {

// Platform failure codes, and their names in the SysOp's messages.
namespace code {
constexpr int kBadFileNumber = 52;
constexpr int kFileNotFound = 53;
constexpr int kDeviceIo = 57;
constexpr int kFileExists = 58;
constexpr int kDiskFull = 61;
constexpr int kInputPastEnd = 62;
constexpr int kBadFileName = 64;
constexpr int kTooManyFiles = 67;
constexpr int kPermissionDenied = 70;
constexpr int kPathFileAccess = 75;
constexpr int kPathNotFound = 76;

struct Name {
    int code;
    std::string_view text;
};
constexpr Name kNames[] = {
    {kBadFileNumber, "bad file number"},
    {kFileNotFound, "file not found"},
    {kDeviceIo, "device I/O error"},
    {kFileExists, "file already exists"},
    {kDiskFull, "disk full"},
    {kInputPastEnd, "input past end of file"},
    {kBadFileName, "bad file name"},
    {kTooManyFiles, "too many files open"},
    {kPermissionDenied, "permission denied"},
    {kPathFileAccess, "path/file access error"},
    {kPathNotFound, "path not found"},
};

// The name of a code, e.g. "file not found"; empty for a code not listed.
constexpr std::string_view name_of(int c) {
    for (const Name& n : kNames) {
        if (n.code == c) return n.text;
    }
    return {};
}
}  // namespace code

struct PlatformError {
    int code;
};

struct ProgramEnd {
    int exit_code = 0;
};

// The one run-time error handler every service reports to.
class Failure {
  public:
    void set_handler(std::function<void(int code)> handler) { handler_ = std::move(handler); }
    // Runs the handler, then throws PlatformError{code} if it came back.
    [[noreturn]] void fail(int code) const {
        if (handler_) handler_(code);
        throw PlatformError{code};
    }

  private:
    std::function<void(int)> handler_;
};

}  // namespace kypran
