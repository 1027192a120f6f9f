// The number rule of the options: digits with at most one decimal point.
#pragma once

#include <optional>
#include <string_view>

namespace aeridon {

// A number as the options write it: an optional minus sign, digits, and at most one decimal point
// followed by digits. No plus sign, no exponents, no white space, no locale's decimal comma.
// Absent for anything else.
std::optional<double> parseDecimal(std::string_view text);

} // namespace aeridon
