#include "platform/output.h"

#include "platform/standin/device.h"
#include "platform/write_line.h"

namespace aeridon::platform {
namespace {

// The trace takes every line, also one that standard error had no room for: the trace is where
// the tests read what the tool said, whoever was reading its streams.
void record(sim::OutputStream traced, const std::string& line) {
    // A line written before the tool first reached the simulated Mac has no trace to go to.
    if (sim::Simulator* simulator = attachedDevice()) {
        simulator->recordOutput(traced, std::string_view(line).substr(0, line.size() - 1));
    }
}

} // namespace

void printError(std::initializer_list<std::string_view> parts) {
    const std::string line = messageLine(parts);
    writeMessageLine(line);
    record(sim::OutputStream::standardError, line);
}

bool printOutput(std::initializer_list<std::string_view> parts) {
    const std::string line = joinLine(parts);
    const bool written = writeDocumentLine(line);
    record(sim::OutputStream::standardOutput, line);
    return written;
}

void printRecord(std::initializer_list<std::string_view> parts) {
    const std::string line = joinLine(parts);
    writeRecordLine(line);
    record(sim::OutputStream::standardOutput, line);
}

} // namespace aeridon::platform
