/*
 * Joins message parts into one string and writes it to stderr, adding no newline.
 */
#include "fans/report.h"

#include <cstdio>
#include <string>

namespace aeridon {

void reportLine(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view part : parts) {
        line += part;
    }
    std::fputs(line.c_str(), stderr);
}

} // namespace aeridon
