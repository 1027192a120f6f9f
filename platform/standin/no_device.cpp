// For the tests and fuzzers: every simulated Mac is built and attached by the code that uses it,
// so reaching for one that was not attached is a fault in that code.
#include "platform/standin/device.h"

#include <cstdio>
#include <cstdlib>

namespace aeridon::platform {

sim::Simulator& unattachedDevice() {
    std::fputs("aeridon: no simulated Mac is attached to the platform stand-ins\n", stderr);
    std::abort();
}

} // namespace aeridon::platform
