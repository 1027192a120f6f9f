#include "fans/manual_mode.h"

#include "fans/fan_keys.h"
#include "platform/output.h"
#include "platform/pause.h"

#include <optional>
#include <string>

namespace aeridon {
namespace {

// Attempts on the mode key found again after "Ftst" was written.
constexpr std::int64_t unlockedAttempts = 25;
// Attempts on the given mode key whenever the unlock path does not end in manual mode.
constexpr std::int64_t fallbackAttempts = 15;

// Value of "Ftst" that unlocks manual control.
constexpr std::uint8_t unlockManualControl = 1;

// The SMC needs a moment after a refused or unconfirmed mode write before it takes another.
constexpr std::uint32_t retryPauseUs = 100'000;
// After the unlock, the system daemon hands the fans over within a few seconds: the mode key
// is polled at this interval, at most this many times (10 s in all).
constexpr std::uint32_t handOverPollPauseUs = 200'000;
constexpr int handOverPolls = 50;
// Unlocks in one entry when sleep and wake keep undoing them: each one can cost a whole wait.
constexpr int maximumUnlocks = 3;

// One attempt: the manual value in a buffer of the key's size, then at once the read-back.
// Notes in `entry` a key that accepted the write, since the fan may be in manual mode from then.
bool attemptManual(SMC& smc, std::string_view modeKey, ManualModeEntry& entry) {
    if (!smc.writeUInt8(modeKey, manualMode)) {
        return false;
    }
    entry.modeKey = modeKey;
    return readByteZero(smc, modeKey) == manualMode;
}

// Up to `attempts` attempts on the mode key.
bool attemptRepeatedly(SMC& smc, std::string_view modeKey, std::int64_t attempts,
                       ManualModeEntry& entry) {
    return retryManualEntry(smc, attempts, modeKey, modeKey,
                            [&] { return attemptManual(smc, modeKey, entry); });
}

// How a wait for the hand-over ended.
enum class HandOver { done, undone, notDone };

// Whether "Ftst" reads anything but the unlock: a sleep and wake has undone it.
bool unlockUndone(SMC& smc) {
    const std::optional<std::uint8_t> unlock = readByteZero(smc, manualControlKey);
    return unlock && *unlock != unlockManualControl;
}

// Waits until the system daemon has let go of the fan: its mode key reads automatic.
HandOver waitForHandOver(SMC& smc, std::string_view modeKey, HandOverWait wait) {
    for (int poll = 0; poll < handOverPolls && !smc.interrupted(); ++poll) {
        platform::pause(handOverPollPauseUs);
        if (readByteZero(smc, modeKey) == automaticMode) {
            return HandOver::done;
        }
        if (wait == HandOverWait::restartUndoneUnlock && unlockUndone(smc)) {
            return HandOver::undone;
        }
    }
    return HandOver::notDone;
}

// The unlock path. True when the fan was confirmed in manual mode through the mode key found
// again after the unlock; false sends the caller to the fallback.
bool enterAfterUnlock(SMC& smc, std::int64_t index, HandOverWait wait, ManualModeEntry& entry) {
    if (!smc.keyInfo(manualControlKey)) {
        return false;
    }
    for (int unlocks = 1;; ++unlocks) {
        entry.unlockWritten = true;
        if (!smc.writeUInt8(manualControlKey, unlockManualControl)) {
            if (!smc.interrupted()) {
                platform::printError({"SMC: Ftst write denied"});
            }
            return false;
        }
        const std::optional<std::string> modeKey = fanModeKey(smc, index);
        if (!modeKey) {
            return false;
        }
        const HandOver handOver = waitForHandOver(smc, *modeKey, wait);
        if (handOver != HandOver::undone || unlocks == maximumUnlocks) {
            return attemptRepeatedly(smc, *modeKey, unlockedAttempts, entry);
        }
    }
}

} // namespace

bool retryManualEntry(SMC& smc, std::int64_t attempts, std::string_view entered,
                      std::string_view via, const std::function<bool()>& attempt) {
    for (std::int64_t number = 1;; ++number) {
        if (attempt()) {
            platform::printError(
                {"SMC: manual ", entered, " ok (attempt ", std::to_string(number), ")"});
            return true;
        }
        platform::pause(retryPauseUs);
        if (smc.interrupted()) {
            return false;
        }
        // A count below 1 is treated as 1: every call makes at least one attempt.
        if (number >= attempts) {
            platform::printError({"SMC: failed to enter manual mode via ", via});
            return false;
        }
    }
}

bool tryEnterManualDirect(SMC& smc, std::string_view modeKey, std::int64_t attempts) {
    ManualModeEntry entry;
    return attemptRepeatedly(smc, modeKey, attempts, entry);
}

ManualModeEntry enterManualMode(SMC& smc, std::int64_t index, std::string_view modeKey,
                                FanWriteStrategy strategy, HandOverWait wait) {
    ManualModeEntry entry;
    if (strategy == FanWriteStrategy::direct) {
        entry.confirmed = attemptRepeatedly(smc, modeKey, directAttempts, entry);
    } else {
        entry.confirmed =
            enterAfterUnlock(smc, index, wait, entry) ||
            (!smc.interrupted() && attemptRepeatedly(smc, modeKey, fallbackAttempts, entry));
    }
    return entry;
}

} // namespace aeridon
