// For the tests and fuzzers: every simulated Mac is built and attached by the code that uses it,
// so reaching for one that was not attached is a fault in that code.
#include "platform/standin/device.h"
#include "platform/watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace aeridon::platform {

sim::Simulator& unattachedDevice() {
    std::fputs("aeridon: no simulated Mac is attached to the platform stand-ins\n", stderr);
    std::abort();
}

// A test's simulated Mac lives in the test's memory, where no other process can reach it.
bool watchdogCanRun() {
    return false;
}

} // namespace aeridon::platform
