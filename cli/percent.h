// The number rule for the percentage of "set-percent".
#pragma once

#include <optional>

namespace aeridon {

// The number that `text` spells, read by strtod in the C locale: "50", "50.5", "+7", "1e2",
// "-3", and whatever else strtod reads (hex floats, "inf", "nan"), passed on unchanged. Absent
// for an empty text, a text that starts with white space, or one that strtod does not consume
// whole ("50%", "40,5", "50 ").
std::optional<double> parsePercent(const char* text);

} // namespace aeridon
