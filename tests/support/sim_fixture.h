// Helpers for tests that run the real code against the simulated SMC: install a machine from
// JSON text, then read back what the simulated driver saw.
#pragma once

#include "sim/simulator.h"
#include "smc/param_struct.h"

#include <string>
#include <string_view>
#include <vector>

namespace aeridon::test {

// Installs the machine that `json` describes, with the virtual clock. Fails the current test
// if the text is not a valid machine.
sim::Simulator& installMachine(std::string_view json, sim::Options options = {});

// The trace as one line per event, in order:
//   "info FNum", "read F0Mn", "write F0md 01 00" (the first min(dataSize, 32) value bytes),
//   "pause 100000", "open", "close", "release <object>", "bad call" (a malformed struct call).
// Requests are shown whatever the SMC answered.
std::vector<std::string> operations(const sim::Simulator& simulator);

// Only the struct-call lines of operations() and the pauses.
std::vector<std::string> smcOperations(const sim::Simulator& simulator);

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
