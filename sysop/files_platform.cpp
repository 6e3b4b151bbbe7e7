/*
 * Turns the system clock's seconds into the local time this platform reports.
 */
#include "sysop/files_platform.h"

namespace kypran {

LocalTime FilesPlatform::backend_now() {
    return local_time_of(system_seconds());
}

}  // namespace kypran
