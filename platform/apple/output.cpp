#include "platform/output.h"

#include <cstdio>

namespace aeridon::platform {

void printError(std::initializer_list<std::string_view> parts) {
    std::fputs(joinLine(parts).c_str(), stderr);
}

void printOutput(std::initializer_list<std::string_view> parts) {
    std::fputs(joinLine(parts).c_str(), stdout);
}

} // namespace aeridon::platform
