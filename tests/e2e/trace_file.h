// The trace file that a run of the built tool leaves behind, read back in the notation of
// support/simulated_mac.h: what the tests there read from the simulator itself, these tests
// read from the file, since the simulator lived in another process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aeridon::test {

struct TracedEvent {
    // "info FNum", "read F0Mn", "write F0md 01" (the first min(dataSize, 32) value bytes),
    // "pause 200000", "open", "close", "release <object>", "bad call", "sysctl hw.model", "signal
    // TERM", "wake", and the printed lines as "stderr <line>" or "stdout <line>".
    std::string what;
    // Struct calls: the call returned 0 and the reply's result is 0. Always true otherwise.
    bool accepted = true;
    // When it happened, on the simulator's clock.
    std::uint64_t tUs = 0;
    // A sample ("sample"): the die's temperature then.
    std::optional<double> dieCelsius;
};

// The events of the trace file at `path`, in order; none if there is no such file. A line that
// is not a trace event fails the test.
std::vector<TracedEvent> readTraceFile(const std::string& path);

// The sum of the traced pauses, in microseconds.
std::uint64_t totalPauseUs(const std::vector<TracedEvent>& events);

} // namespace aeridon::test
