// Texts built from parts, for messages that are made before they are printed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace aeridon {

// The parts one after another. Appended rather than added up with +, which GCC's Release
// build warns about for a literal in front of a temporary string.
inline std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text += part;
    }
    return text;
}

} // namespace aeridon
