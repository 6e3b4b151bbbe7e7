/*
 * Reads the number at the front of a text: one pass copies what fits a decimal number into a
 * token, stopping at the first character that does not, and strtod converts it.
 */
#include "core/text_value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/text.h"

namespace kypran {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
}  // namespace

double text_value(std::string_view text) {
    // Blanks are skipped anywhere, between digits too: "2 400" reads as 2400.
    std::string token;
    bool digits = false, point = false, exponent = false, exponent_digits = false;
    for (char c : text) {
        if (is_blank(c)) continue;
        // A sign counts only before everything else, so "5-3" stops at the minus and gives 5.
        if (token.empty() && (c == '+' || c == '-')) {
            token.push_back(c);
        } else if (is_digit(c)) {
            token.push_back(c);
            (exponent ? exponent_digits : digits) = true;
        } else if (c == '.' && !point && !exponent) {
            token.push_back(c);
            point = true;
        } else if ((c == 'e' || c == 'E' || c == 'd' || c == 'D') && digits && !exponent) {
            // strtod knows no D exponent, so "1D3" is stored as "1e3".
            token.push_back('e');
            exponent = true;
        } else if ((c == '+' || c == '-') && exponent && token.back() == 'e') {
            token.push_back(c);
        } else {
            break;
        }
    }
    if (!digits) return 0;
    // An exponent without digits is cut off: "12e+" becomes "12".
    if (exponent && !exponent_digits) {
        while (token.back() != 'e')
            token.pop_back();
        token.pop_back();
    }
    double v = std::strtod(token.c_str(), nullptr);
    if (std::isnan(v)) return 0;
    // An overflow such as 1e999 arrives as infinity and is clamped too.
    return std::clamp(v, -kTextValueLimit, kTextValueLimit);
}

}  // namespace kypran
