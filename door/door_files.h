// The files every call writes in the door's folder, whatever its settings.
#pragma once

#include <string_view>

namespace kypran {

inline constexpr std::string_view kDatabaseName = "BBS.DAT";
inline constexpr std::string_view kErrorLogName = "DPERR.LOG";
inline constexpr std::string_view kCallLogName = "CALLS.LOG";

}  // namespace kypran
