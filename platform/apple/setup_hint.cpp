/*
 * Gives an absent hint, so a caller has nothing extra to print.
 */
#include "platform/setup_hint.h"

namespace aeridon::platform {

std::optional<std::string> smcSetupHint() {
    return std::nullopt;
}

} // namespace aeridon::platform
