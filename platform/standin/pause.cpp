#include "platform/pause.h"

#include "sim/simulator.h"

namespace aeridon::platform {

void pause(std::uint32_t microseconds) {
    sim::Simulator::current().pause(microseconds);
}

} // namespace aeridon::platform
