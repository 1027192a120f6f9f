#include "fans/manual_mode.h"

#include "fans/fan_keys.h"
#include "platform/output.h"
#include "platform/pause.h"

#include <optional>
#include <string>

namespace aeridon {
namespace {

// Attempts on the mode key under the direct strategy.
constexpr std::int64_t directAttempts = 20;
// Attempts on the mode key found again after "Ftst" was written.
constexpr std::int64_t unlockedAttempts = 25;
// Attempts on the given mode key whenever the unlock path does not end in manual mode.
constexpr std::int64_t fallbackAttempts = 15;

// Mode byte values.
constexpr std::uint8_t manualMode = 1;
constexpr std::uint8_t automaticMode = 0;
// Value of "Ftst" that unlocks manual control.
constexpr std::uint8_t unlockManualControl = 1;

// The SMC needs a moment after a refused or unconfirmed mode write before it takes another.
constexpr std::uint32_t retryPauseUs = 100'000;
// After the unlock, the system daemon hands the fans over within a few seconds: the mode key
// is polled at this interval, at most this many times (10 s in all).
constexpr std::uint32_t handOverPollPauseUs = 200'000;
constexpr int handOverPolls = 50;

// One attempt: the manual value in a buffer of the key's size, then at once the read-back.
bool attemptManual(SMC& smc, std::string_view modeKey) {
    if (!smc.writeUInt8(modeKey, manualMode)) {
        return false;
    }
    const auto readBack = smc.readKey(modeKey);
    return readBack && !readBack->empty() && (*readBack)[0] == manualMode;
}

// Waits until the system daemon has let go of the fan: its mode key reads automatic.
void waitForHandOver(SMC& smc, std::string_view modeKey) {
    for (int poll = 0; poll < handOverPolls; ++poll) {
        platform::pause(handOverPollPauseUs);
        const auto mode = smc.readKey(modeKey);
        if (mode && !mode->empty() && (*mode)[0] == automaticMode) {
            return;
        }
    }
}

// The unlock path. True when the fan was confirmed in manual mode through the mode key found
// again after the unlock; false sends the caller to the fallback.
bool enterAfterUnlock(SMC& smc, std::int64_t index) {
    if (!smc.keyInfo(manualControlKey)) {
        return false;
    }
    if (!smc.writeUInt8(manualControlKey, unlockManualControl)) {
        platform::printError({"SMC: Ftst write denied"});
        return false;
    }
    const std::optional<std::string> modeKey = fanModeKey(smc, index);
    if (!modeKey) {
        return false;
    }
    waitForHandOver(smc, *modeKey);
    return tryEnterManualDirect(smc, *modeKey, unlockedAttempts);
}

} // namespace

bool tryEnterManualDirect(SMC& smc, std::string_view modeKey, std::int64_t attempts) {
    for (std::int64_t attempt = 1;; ++attempt) {
        if (attemptManual(smc, modeKey)) {
            platform::printError(
                {"SMC: manual ", modeKey, " ok (attempt ", std::to_string(attempt), ")"});
            return true;
        }
        platform::pause(retryPauseUs);
        // A count below 1 is treated as 1: every call makes at least one attempt.
        if (attempt >= attempts) {
            platform::printError({"SMC: failed to enter manual mode via ", modeKey});
            return false;
        }
    }
}

bool enterManualMode(SMC& smc, std::int64_t index, std::string_view modeKey,
                     FanWriteStrategy strategy) {
    if (strategy == FanWriteStrategy::direct) {
        return tryEnterManualDirect(smc, modeKey, directAttempts);
    }
    return enterAfterUnlock(smc, index) || tryEnterManualDirect(smc, modeKey, fallbackAttempts);
}

} // namespace aeridon
