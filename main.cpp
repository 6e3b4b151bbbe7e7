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
#include "posix/linux_platform.h"
#include "posix/linux_signals.h"
#include "posix/watcher.h"
#include "sysop/commands.h"

int main(int argc, char** argv) {
    // The SysOp's commands write files too: a file-size limit fails them as a full disk.
    kypran::linux_signals::ignore_file_size_limit();
    // The SysOp's commands (--watch, --who, --help, listing upkeep) run before the door's
    // machine takes the terminal; a door's command line falls through.
    if (auto status =
            kypran::watch::run_watch_command(std::vector<std::string>(argv + 1, argv + argc))) {
        return *status;
    }
    // Listing upkeep runs on a machine of files only, so it never takes over the terminal.
    {
        kypran::FilesPlatform files;
        std::optional<int> status = kypran::run_sysop_command(
            files, std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
        std::cout.flush();
        if (status) return *status;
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
