/*
 * Formats a double as whole-number text, putting a huge finite value in place of an infinity or
 * NaN first.
 */
#include "door/door_state.h"

#include <cmath>
#include <cstdio>

namespace kypran {

Bytes number_text(double value) {
    if (!std::isfinite(value)) value = value < 0 ? -kTextValueLimit * 100 : kTextValueLimit * 100;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    Bytes digits = buf;
    // A value such as -0.3 prints as "-0".
    if (digits == "-0") digits = "0";
    return digits[0] == '-' ? digits : " " + digits;
}

}  // namespace kypran
