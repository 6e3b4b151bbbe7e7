#include "platform/platform.h"

#include "platform/text.h"

namespace kypran {

Platform::Platform(Parts parts)
    : keys_(parts.keys),
      clock_(parts.clock),
      files_(parts.files, failure_, std::move(parts.file_fault)),
      line_(parts.line, failure_) {
    console_.on_change([this] { machine_screen_changed(); });
}

Platform::~Platform() = default;

Bytes Platform::command_tail() {
    keys_.serve();
    std::size_t start = command_text_.find_first_not_of(" \t");
    return start == Bytes::npos ? Bytes{} : upper_case(command_text_.substr(start));
}

void Platform::idle(int max_ms) {
    // A key that came in just now ends the wait; keys already waiting do not,
    // or a loop that is not reading keys (the CTS wait) would never idle.
    ++idles_;
    std::size_t waiting = keys_.keys_waiting();
    keys_.serve();
    if (keys_.keys_waiting() > waiting) return;
    machine_idle(max_ms);
    keys_.serve();
}

void Platform::close_files_and_line() {
    files_.close_all();
    line_.close();
}

void Platform::close_all_files() {
    keys_.serve();
    close_files_and_line();
}

void Platform::end_program() {
    keys_.stop_handlers();
    close_files_and_line();
    machine_shutdown();
    throw ProgramEnd{0};
}

}  // namespace kypran
