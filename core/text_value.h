// The number a text begins with, read the forgiving way the numbers of a
// DOOR.SYS are read.
#pragma once

#include <string_view>

namespace kypran {

// Larger numbers in a drop file are nonsense; bounding them keeps every
// later conversion defined.
inline constexpr double kTextValueLimit = 1e15;

// The decimal number a text begins with, blanks ignored, 0 when there is none,
// within plus or minus kTextValueLimit.
double text_value(std::string_view text);

}  // namespace kypran
