#include "cli/percent.h"

#include <cstdlib>
#include <cstring>

namespace aeridon {

std::optional<double> parsePercent(const char* text) {
    // strtod would skip leading white space on its own; the rule refuses it instead.
    if (text == nullptr || text[0] == '\0' || std::strchr(" \t\n\v\f\r", text[0]) != nullptr) {
        return std::nullopt;
    }
    // The process never adopts the user's locale, so strtod reads "." as the decimal point.
    // An overflow still converts (to infinity, clamped later), so errno is not an error here.
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

} // namespace aeridon
