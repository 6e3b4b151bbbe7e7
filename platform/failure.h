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

#include "core/text.h"

namespace kypran {

// Platform failure codes.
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
