// The PC keyboard's scan codes: the key text of a special key is byte 0
// followed by its scan code.
#pragma once

#include <array>
#include <cstdint>

namespace kypran::scan {

constexpr std::uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65,
                       kF8 = 66, kF9 = 67, kF10 = 68, kF11 = 133, kF12 = 134;
constexpr std::uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                       kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;

// Every scan code the local console gives.
constexpr std::array<std::uint8_t, 22> kAll = {
    kF1,  kF2,   kF3, kF4,     kF5,   kF6,    kF7,  kF8,   kF9,       kF10,    kF11,
    kF12, kHome, kUp, kPageUp, kLeft, kRight, kEnd, kDown, kPageDown, kInsert, kDelete};

}  // namespace kypran::scan
