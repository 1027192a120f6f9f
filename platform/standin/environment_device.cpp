// The built tool's simulated Mac: the one that AERIDON_SIM_MACHINE and its companions describe,
// made on the first call that needs it, so that a run that never reaches the SMC never reads
// the machine's files.
#include "platform/output.h"
#include "platform/standin/device.h"
#include "platform/watchdog.h"

#include <memory>

namespace aeridon::platform {

sim::Simulator& unattachedDevice() {
    // Never destroyed: the tool ends with exit(), and the trace file stays open until then.
    static sim::Simulator* const simulator =
        sim::Simulator::fromEnvironment([](const std::string& line) {
            printError({line});
        }).release();
    return *simulator;
}

// The built tool's simulated Mac lives in its files: a watchdog can open it afresh.
bool watchdogCanRun() {
    return true;
}

} // namespace aeridon::platform
