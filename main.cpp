// The door's entry point on Linux.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "core/text.h"
#include "door/door_state.h"
#include "door/startup.h"
#include "listing/screens.h"
#include "posix/files_platform.h"
#include "posix/linux_line.h"
#include "posix/linux_platform.h"
#include "posix/linux_signals.h"
#include "posix/system_clock.h"
#include "posix/watcher.h"
#include "sysop/commands.h"

int main(int argc, char** argv) {
    // The SysOp's commands write files too: a file-size limit fails them as a full disk.
    kypran::linux_signals::ignore_file_size_limit();
    // The SysOp's commands run before the door's machine takes the terminal, on a machine of
    // files only; the watcher brings its own terminal.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (kypran::is_sysop_command(args)) {
        // Their output goes out in blocks: a listing of a large BBS.DAT makes a write per
        // 64 KiB, not one per 4 KiB. Standard error, tied to standard output, flushes it first.
        static char out_buffer[64 * 1024];
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
        kypran::FilesPlatform files;
        kypran::ConsoleCommands console;
        console.watch = kypran::watch::run_watch;
        console.check_line = kypran::check_line_setting;
        console.who = [](std::ostream& out) {
            return kypran::watch::list_doors(".", kypran::system_seconds(), out);
        };
        return kypran::run_sysop_command(files, console, args, std::cout, std::cerr).value_or(0);
    }
    kypran::LinuxPlatform platform(argc, argv);
    try {
        kypran::Door door(platform);
        kypran::start_door(door, kypran::show_title);
    } catch (const kypran::ProgramEnd& end) {
        return end.exit_code;
    } catch (const kypran::PlatformError& error) {
        // A failure before the door's own error handler was in place.
        platform.restore_terminal();
        std::fprintf(stderr, "kypran: stopped by platform error %d before the door started\n",
                     error.code);
        return 1;
    } catch (const std::exception& error) {
        platform.restore_terminal();
        std::fprintf(stderr, "kypran: %s\n", kypran::escaped_controls(error.what()).c_str());
        return 1;
    } catch (...) {
        platform.restore_terminal();
        std::fputs("kypran: stopped by an unexpected failure\n", stderr);
        return 1;
    }
    return 0;
}
