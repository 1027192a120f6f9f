// The simulated Mac behind the platform stand-ins. IOKit, sysctlbyname, the pause and the output
// lines have no context argument, so the stand-ins answer from one attached simulator: a test
// attaches the one it built, and the built tool makes one from its environment on first use.
#pragma once

#include "sim/simulator.h"

namespace aeridon::platform {

// While it lives, the stand-ins answer from `simulator`; the device attached before it (if any)
// comes back when it ends.
class AttachedDevice {
  public:
    explicit AttachedDevice(sim::Simulator& simulator);
    ~AttachedDevice();
    AttachedDevice(const AttachedDevice&) = delete;
    AttachedDevice& operator=(const AttachedDevice&) = delete;

  private:
    sim::Simulator* previous_;
};

// The attached simulator; when none is, unattachedDevice() is attached for good first.
sim::Simulator& device();

// The attached simulator, or null while none is. Never attaches one.
sim::Simulator* attachedDevice();

// The simulator used when none was attached. The built tool makes it from its environment
// (environment_device.cpp); the tests and fuzzers link no_device.cpp instead, which ends the
// process, so that nothing in them can reach a device they did not build.
sim::Simulator& unattachedDevice();

} // namespace aeridon::platform
