// The hand-back's discipline for a request that fails: tried again, a few times, a moment apart.
// An SMC answers busy, or "no such key", now and then, and a hand-back often runs at the worst
// moment, at shutdown or around sleep; so does the fan count that "auto" reads before it.
#pragma once

#include "platform/pause.h"

#include <cstdint>

namespace aeridon {

// A request that fails is tried this many times more.
inline constexpr int handBackRetries = 3;
// The pause before each try again: the same moment a refused manual-mode attempt waits.
inline constexpr std::uint32_t handBackRetryPauseUs = 100'000;

// Runs `request` until it succeeds, at most 1 + handBackRetries times, pausing before each try
// again, whatever stop signal was caught; the last try's result. Nothing pauses while nothing
// fails. With `stopped`, no try follows a pause after which it is true.
template <typename Request, typename Stopped = bool (*)()>
auto retried(
    Request request, Stopped stopped = [] { return false; }) -> decltype(request()) {
    for (int retry = 0;; ++retry) {
        auto result = request();
        if (result || retry == handBackRetries) {
            return result;
        }
        platform::pauseEvenIfStopped(handBackRetryPauseUs);
        if (stopped()) {
            return result;
        }
    }
}

} // namespace aeridon
