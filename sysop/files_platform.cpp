#include "sysop/files_platform.h"

#include <ctime>

namespace kypran {

LocalTime FilesPlatform::backend_now() {
    std::time_t now = std::time(nullptr);
    std::tm t = *std::localtime(&now);
    LocalTime out;
    out.year = t.tm_year + 1900;
    out.month = t.tm_mon + 1;
    out.day = t.tm_mday;
    out.hour = t.tm_hour;
    out.minute = t.tm_min;
    out.second = t.tm_sec;
    return out;
}

}  // namespace kypran
