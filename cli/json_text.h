// JSON text made by hand: the tool needs nothing beyond the system at run time, so its documents
// (`status --json`, `keys --json`) are written without a library.
#pragma once

#include <string>
#include <string_view>

namespace aeridon {

// JSON text of a string: quotes, backslashes and control characters escaped, the rest (UTF-8
// included) as it is.
std::string jsonString(std::string_view text);

} // namespace aeridon
