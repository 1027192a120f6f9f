#include "platform/output.h"

#include "platform/standin/device.h"

#include <cstdio>

namespace aeridon::platform {
namespace {

void print(std::FILE* stream, sim::OutputStream traced,
           std::initializer_list<std::string_view> parts) {
    const std::string line = joinLine(parts);
    std::fputs(line.c_str(), stream);
    // A line written before the tool first reached the simulated Mac has no trace to go to.
    if (sim::Simulator* simulator = attachedDevice()) {
        simulator->recordOutput(traced, std::string_view(line).substr(0, line.size() - 1));
    }
}

} // namespace

void printError(std::initializer_list<std::string_view> parts) {
    print(stderr, sim::OutputStream::standardError, parts);
}

void printOutput(std::initializer_list<std::string_view> parts) {
    print(stdout, sim::OutputStream::standardOutput, parts);
}

} // namespace aeridon::platform
