/*
 * Keeps one process-wide pointer to the simulator in use. AttachedDevice objects save and restore
 * it like a stack, so they must end in reverse order of construction.
 */
#include "platform/standin/device.h"

namespace aeridon::platform {
namespace {

sim::Simulator* attached = nullptr;

} // namespace

AttachedDevice::AttachedDevice(sim::Simulator& simulator) : previous_(attached) {
    attached = &simulator;
}

AttachedDevice::~AttachedDevice() {
    attached = previous_;
}

sim::Simulator& device() {
    if (attached == nullptr) {
        attached = &unattachedDevice();
    }
    return *attached;
}

sim::Simulator* attachedDevice() {
    return attached;
}

} // namespace aeridon::platform
