#include "platform/output.h"

namespace aeridon::platform {

std::string joinLine(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view part : parts) {
        line += part;
    }
    line += '\n';
    return line;
}

} // namespace aeridon::platform
