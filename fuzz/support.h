// What every fuzz target shares: a way to report a broken invariant that cannot be lost, a quiet
// standard error during the runs, what a run printed as the trace holds it, and the simulated
// Macs shipped in sim/machines/.
#pragma once

#include "sim/machine.h"
#include "sim/simulator.h"

#include <string>
#include <string_view>
#include <vector>

namespace aeridon::fuzz {

// Sends sanitizer reports and violation() to a copy of the standard error that the process
// started with, so that they still reach the terminal while a run's standard error is quiet.
// Call once, before the first run.
void keepReportsVisible();

// Reports that an invariant does not hold, with `what` naming it, and aborts, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] void violation(std::string_view what);

// Sends what is written to standard error (descriptor 2) to /dev/null while it lives: the
// tool's messages of every run would otherwise bury libFuzzer's own lines. The messages are
// judged from the simulator's trace instead (see printed()). violation() ends the quiet first.
class QuietStandardError {
  public:
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;
};

// Everything the tool printed on `stream` while `simulator` was attached, each line with its
// newline, from the trace.
std::string printed(const sim::Simulator& simulator, sim::OutputStream stream);

// Whether the tool asked anything of `simulator`: any traced event besides a printed line.
bool touched(const sim::Simulator& simulator);

// The text of a file in the source tree, such as "sim/machines/m3.json"; violation() if it
// cannot be read.
std::string readSourceFile(std::string_view relative);

// The machine files in sim/machines/, parsed, in name order; violation() if one does not parse,
// since the targets' assumptions start from them.
struct ShippedMachine {
    std::string name;
    std::string text;
    sim::Machine machine;
};
const std::vector<ShippedMachine>& shippedMachines();

} // namespace aeridon::fuzz
