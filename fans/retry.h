// The hand-back's discipline for a request that fails: tried again, a few times, a moment apart.
// An SMC answers busy, or "no such key", now and then, and a hand-back often runs at the worst
// moment, at shutdown or around sleep; so does the fan count that "auto" reads before it.
#pragma once

#include "platform/pause.h"
#include "smc/smc.h"

#include <cstdint>

namespace aeridon {

// A request that fails is tried this many times more.
inline constexpr int handBackRetries = 3;
// The pause before each try again: the same moment a refused manual-mode attempt waits.
inline constexpr std::uint32_t handBackRetryPauseUs = 100'000;

// Runs `request` until it succeeds, at most 1 + handBackRetries times, with `wait` before each
// try again, which ends the tries when it returns false; the last try's result.
template <typename Request, typename Wait>
auto triedWith(Request request, Wait wait) -> decltype(request()) {
    for (int retry = 0;; ++retry) {
        auto result = request();
        if (result || retry == handBackRetries || !wait()) {
            return result;
        }
    }
}

// The hand-back's tries: a pause of handBackRetryPauseUs before each try again, whatever stop
// signal was caught. Nothing pauses while nothing fails.
template <typename Request>
auto retried(Request request) -> decltype(request()) {
    return triedWith(request, [] {
        platform::pauseEvenIfStopped(handBackRetryPauseUs);
        return true;
    });
}

// The same tries for a command's own request, which a stop signal ends: the pause ends at one,
// and no try follows it once `smc` is interrupted. The hand-back asks again afterwards.
template <typename Request>
auto retriedUntilStopped(SMC& smc, Request request) -> decltype(request()) {
    return triedWith(request, [&smc] {
        platform::pause(handBackRetryPauseUs);
        return !smc.interrupted();
    });
}

} // namespace aeridon
