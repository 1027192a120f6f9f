// What every fuzz target shares: a way to report a broken invariant that cannot be lost, the
// standard error of one run as text, and the simulated Macs shipped in sim/machines/.
#pragma once

#include "sim/machine.h"

#include <string>
#include <string_view>
#include <vector>

namespace aeridon::fuzz {

// Sends sanitizer reports and violation() to a copy of the standard error that the process
// started with, so that they still reach the terminal while a run's own standard error is
// captured. Call once, before the first run.
void keepReportsVisible();

// Reports that an invariant does not hold, with `what` naming it, and aborts, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] void violation(std::string_view what);

// Captures everything written to standard error (descriptor 2) between begin() and end().
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    void begin();
    // What was written since begin(); standard error is the terminal again afterwards.
    std::string end();

  private:
    int file_ = -1;     // the temporary file that stands in for descriptor 2
    int original_ = -1; // descriptor 2 as it was before begin()
};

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
