#include "platform/pause.h"

#include "platform/signals.h"

#include <cerrno>
#include <time.h>

namespace aeridon::platform {

void pause(std::uint32_t microseconds) {
    waitUnlessStopped(microseconds);
}

void pauseEvenIfStopped(std::uint32_t microseconds) {
    timespec left{};
    left.tv_sec = static_cast<decltype(left.tv_sec)>(microseconds / 1'000'000);
    left.tv_nsec = static_cast<decltype(left.tv_nsec)>(microseconds % 1'000'000) * 1'000;
    // A signal cuts nanosleep short and leaves what remains in `left`.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace aeridon::platform
