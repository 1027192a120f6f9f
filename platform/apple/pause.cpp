#include "platform/pause.h"

#include "platform/signals.h"

#include <unistd.h>

namespace aeridon::platform {

void pause(std::uint32_t microseconds) {
    // usleep itself returns early when a caught signal arrives while it sleeps.
    if (caughtStopSignal() != 0) {
        return;
    }
    usleep(microseconds);
}

} // namespace aeridon::platform
