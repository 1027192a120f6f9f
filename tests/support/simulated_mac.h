// A simulated Mac built for one test and attached to the platform stand-ins for as long as it
// lives, and what the test reads back from it: the calls the tool made, its pauses and the lines
// it printed, all from the one trace.
#pragma once

#include "platform/standin/device.h"
#include "sim/simulator.h"
#include "smc/param_struct.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::test {

class SimulatedMac {
  public:
    // A Mac running `machine` (none: no "AppleSMC" service), on the virtual clock unless
    // `options` say otherwise.
    explicit SimulatedMac(std::optional<sim::Machine> machine, sim::Options options = {});

    sim::Simulator& simulator() { return simulator_; }
    const sim::Simulator& simulator() const { return simulator_; }
    // The key as the SMC holds it now; fails the test if the machine has none.
    const sim::SimKey& key(std::string_view name) const;

  private:
    sim::Simulator simulator_;
    platform::AttachedDevice attached_;
};

// The trace as one line per call, in order:
//   "info FNum", "read F0Mn", "write F0md 01 00" (the first min(dataSize, 32) value bytes),
//   "index 3" (a key-by-index request, with the index it asked for),
//   "pause 100000", "open", "close", "release <object>", "bad call" (a malformed struct call),
//   "signal <number>" (a signal the simulated machine raised), "wake" (the machine slept and woke),
//   "sysctl hw.model" (a sysctlbyname call, with the name it asked for),
//   "launchctl bootstrap system /Library/LaunchDaemons/org.aeridon.follow.plist" (a launchctl
//   call, with its arguments).
// Requests are shown whatever the SMC answered. Printed lines are left out.
std::vector<std::string> operations(const sim::Simulator& simulator);

// Only the struct-call lines of operations() and the pauses: no registry calls, no sysctl.
std::vector<std::string> smcOperations(const sim::Simulator& simulator);

// The pauses ("pause <us>") and the printed lines (as they were printed, without the newline),
// in the order they happened.
std::vector<std::string> pausesAndLines(const sim::Simulator& simulator);

// Everything printed on standard error, each line with its newline.
std::string standardError(const sim::Simulator& simulator);
// Everything printed on standard output, each line with its newline.
std::string standardOutput(const sim::Simulator& simulator);

// The request and reply blocks of the struct calls, in order.
struct Exchange {
    SMCParamStruct request;
    SMCParamStruct reply;
    kern_return_t kr;
};
std::vector<Exchange> exchanges(const sim::Simulator& simulator);

// The sum of all pauses, in microseconds.
std::uint64_t totalPauseUs(const sim::Simulator& simulator);

} // namespace aeridon::test
