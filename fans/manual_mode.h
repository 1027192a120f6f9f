// Taking one fan into manual mode and confirming it by reading the mode key back.
#pragma once

#include "fans/fan_write_strategy.h"
#include "smc/smc.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace aeridon {

// Attempts on a fan's mode key under the direct strategy, and on its force bit.
inline constexpr std::int64_t directAttempts = 20;

// Runs `attempt` up to `attempts` times, pausing 100 ms after each failed one. Prints
// "SMC: manual <entered> ok (attempt <a>)" at the first success, or after the last pause
// "SMC: failed to enter manual mode via <via>"; stops without a line once the command is
// interrupted. True on success.
bool retryManualEntry(SMC& smc, std::int64_t attempts, std::string_view entered,
                      std::string_view via, const std::function<bool()>& attempt);

// Writes 1 into `modeKey` and reads it back, up to `attempts` times, pausing 100 ms after each
// failed attempt. True as soon as byte 0 reads back as 1. Writes the success line ("SMC: manual
// <key> ok (attempt <a>)") or, after the last pause, the failure line.
bool tryEnterManualDirect(SMC& smc, std::string_view modeKey, std::int64_t attempts);

// What manual-mode entry left behind for one fan.
struct ManualModeEntry {
    // A read-back confirmed manual mode.
    bool confirmed = false;
    // The mode key last written with 1 and accepted: after a confirmation, the key that
    // confirmed. Empty when no write of 1 was accepted. A fan that does not get its target is
    // given back to automatic through this key.
    std::string modeKey;
    // The unlock was tried: "Ftst" answered, and a write to it was about to be sent.
    bool unlockWritten = false;
};

// How the unlock waits for the system daemon to hand a fan over.
enum class HandOverWait {
    // Polls the mode key alone.
    modeKeyOnly,
    // Also reads "Ftst" at each poll, and starts the unlock again when it reads 0: a sleep and
    // wake in the middle of the hand-over undoes the unlock, and the daemon then never lets go.
    // For a run that takes fans back after a wake.
    restartUndoneUnlock,
};

// Takes fan `index` into manual mode as `strategy` prescribes. Under direct: 20 attempts on
// `modeKey`. Under ftstUnlock: write 1 to "Ftst", find the mode key again, wait for it to read 0
// (as `wait` says), then 25 attempts on it; if any of that fails, 15 attempts on `modeKey`.
// Stops at once, with no line of its own, when the command is interrupted (SMC::interrupted).
ManualModeEntry enterManualMode(SMC& smc, std::int64_t index, std::string_view modeKey,
                                FanWriteStrategy strategy,
                                HandOverWait wait = HandOverWait::modeKeyOnly);

} // namespace aeridon
