/*
 * Checks the whole text against a narrow number syntax first and only then lets strtod convert it,
 * so the exponents, hex, "inf" and leading blanks that strtod would accept never reach it.
 */
#include "cli/decimal.h"

#include <cstdlib>
#include <string>

namespace aeridon {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<double> parseDecimal(std::string_view text) {
    std::size_t at = text.starts_with('-') ? 1 : 0;
    const std::size_t digitsFrom = at;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    // No digit before the point: turns down "", "-" and ".5".
    if (at == digitsFrom) {
        return std::nullopt;
    }
    if (at < text.size() && text[at] == '.') {
        const std::size_t fractionFrom = ++at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
        }
        if (at == fractionFrom) {
            return std::nullopt;
        }
    }
    // Anything left over, as in "1.2.3" or "5e3", fails the whole text.
    if (at != text.size()) {
        return std::nullopt;
    }
    // The process never adopts the user's locale, so strtod reads "." as the decimal point.
    const std::string whole(text);
    return std::strtod(whole.c_str(), nullptr);
}

} // namespace aeridon
