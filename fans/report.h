// Messages of the fan code: one whole line each, on standard error.
#pragma once

#include <initializer_list>
#include <string_view>

namespace aeridon {

// Writes the concatenation of `parts` to standard error with a single fputs, so that a line is
// never split by other output.
void reportLine(std::initializer_list<std::string_view> parts);

} // namespace aeridon
