#include "platform/pause.h"

#include "platform/standin/device.h"

namespace aeridon::platform {

void pause(std::uint32_t microseconds) {
    device().pause(microseconds);
}

} // namespace aeridon::platform
