#include "platform/pause.h"

#include <unistd.h>

namespace aeridon::platform {

void pause(std::uint32_t microseconds) {
    usleep(microseconds);
}

} // namespace aeridon::platform
