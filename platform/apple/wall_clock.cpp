#include "platform/wall_clock.h"

#include <time.h>

namespace aeridon::platform {

WallTime wallClockNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The offset in force at this moment, summer time included; localtime_r reads the zone that
    // the system is set to, as the rest of the Mac shows it.
    tm local{};
    const time_t seconds = now.tv_sec;
    const long offset = localtime_r(&seconds, &local) != nullptr ? local.tm_gmtoff : 0;
    return {static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000,
            static_cast<std::int32_t>(offset)};
}

} // namespace aeridon::platform
