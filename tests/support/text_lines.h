// A tool's output split into its lines, for tests that compare it line by line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace aeridon::test {

// The lines of `text`, without their newlines; a last line without one counts too.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace aeridon::test
