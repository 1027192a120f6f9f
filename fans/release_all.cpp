#include "fans/release_all.h"

#include "fans/fan_keys.h"
#include "fans/force_bits.h"
#include "fans/retry.h"
#include "platform/output.h"

#include <string>
#include <string_view>

namespace aeridon {
namespace {

// Value of "Ftst" that gives the fans back to the system daemon.
constexpr std::uint8_t lockManualControl = 0;

// Zeros of `key`'s reported size, tried again until the SMC takes them or `released` finds them
// no longer needed. True in either case; false also when the key cannot be asked about or has
// no size to write, since then nothing can be known of what it holds.
template <typename Released>
bool writeZerosUntil(SMC& smc, std::string_view key, bool& anyWritten, Released released) {
    const auto info = retried([&] { return smc.keyInfo(key); });
    if (!info || info->dataSize == 0) {
        return false;
    }
    const ByteBuffer zeros = ByteBuffer::zeros(info->dataSize);
    return retried([&] {
        if (smc.writeKey(key, zeros.bytes())) {
            anyWritten = true;
            return true;
        }
        return released();
    });
}

// Whether a mode key reads anything but manual. The system daemon of newer Macs refuses mode
// writes while it holds the fans, and their mode keys then read its own value: such a fan is
// not in manual mode, and needs no write.
bool readsOtherThanManual(SMC& smc, std::string_view modeKey) {
    const std::optional<std::uint8_t> mode = readByteZero(smc, modeKey);
    return mode && *mode != manualMode;
}

// Whether "Ftst" reads locked already, as it does when no run unlocked it.
bool readsLocked(SMC& smc) {
    return readByteZero(smc, manualControlKey) == lockManualControl;
}

// The force bits of fans without a mode key, cleared all at once for the first such fan.
class ForceBits {
  public:
    // Whether the SMC has "FS! ": asked until it says yes, since a busy SMC says no too.
    bool present(SMC& smc) {
        present_ = present_ || hasForceBits(smc);
        return present_;
    }

    // The run forced a fan through them: they are there.
    void knownPresent() { present_ = true; }

    // Whether fan `index` is out of forced mode. The first call writes zeros into the force bits;
    // when the SMC keeps turning that down, a fan whose bit then reads clear is out all the same.
    bool release(SMC& smc, std::int64_t index, bool& anyWritten) {
        if (!tried_) {
            tried_ = true;
            cleared_ = writeZerosUntil(smc, forceBitsKey, anyWritten, [&] {
                mask_ = readForceBits(smc);
                return mask_ == std::uint16_t{0};
            });
        }
        return cleared_ || (mask_ && !isForced(*mask_, index));
    }

  private:
    bool present_ = false;
    bool tried_ = false;
    bool cleared_ = false;
    std::optional<std::uint16_t> mask_; // as last read after a refusal
};

// Where fan `index` keeps its manual mode: its mode key, else "FS! " when the SMC has force
// bits; absent when it has neither after every try.
std::optional<std::string> findModeKey(SMC& smc, std::int64_t index, ForceBits& forceBits) {
    return retried([&]() -> std::optional<std::string> {
        if (std::optional<std::string> modeKey = fanModeKey(smc, index)) {
            return modeKey;
        }
        if (forceBits.present(smc)) {
            return std::string(forceBitsKey);
        }
        return std::nullopt;
    });
}

// Clears fan `index`'s bit alone, every other bit kept, tried again until the SMC takes the
// write or the bit reads clear: a hand-back of chosen fans leaves the other fans' bits alone.
bool releaseOneForcedFan(SMC& smc, std::int64_t index, bool& anyWritten) {
    return retried([&] {
        if (releaseForcedFan(smc, index)) {
            anyWritten = true;
            return true;
        }
        const std::optional<std::uint16_t> mask = readForceBits(smc);
        return mask && !isForced(*mask, index);
    });
}

// Takes fan `index` out of manual mode through `modeKey` (absent: the fan has no mode to leave).
// True when it is known to be out.
bool releaseMode(SMC& smc, std::int64_t index, const std::optional<std::string>& modeKey,
                 ForceBits& forceBits, bool& anyWritten, const FanSelection& selection) {
    if (!modeKey) {
        return true;
    }
    if (*modeKey == forceBitsKey) {
        forceBits.knownPresent();
        return selection.everyFan() ? forceBits.release(smc, index, anyWritten)
                                    : releaseOneForcedFan(smc, index, anyWritten);
    }
    return writeZerosUntil(smc, *modeKey, anyWritten,
                           [&] { return readsOtherThanManual(smc, *modeKey); });
}

// Zeros into the target key of a fan that is out of manual mode. A fan without a target key has
// none to clear.
void clearTarget(SMC& smc, const std::optional<std::string>& targetKey, bool& anyWritten) {
    if (targetKey) {
        writeZerosUntil(smc, *targetKey, anyWritten, [] { return false; });
    }
}

const ControlledFan* takenFan(const TakenFans* taken, std::int64_t index) {
    if (taken) {
        for (const ControlledFan& fan : taken->fans) {
            if (fan.index == index) {
                return &fan;
            }
        }
    }
    return nullptr;
}

// Whether a fan that the hand-back leaves alone may be in manual mode: its mode key reads 1, or
// its force bit reads set, or its mode cannot be read. A fan with neither a mode key nor force
// bits has no manual mode to be in. Each request is tried as the hand-back tries its own.
bool mayBeManual(SMC& smc, std::int64_t index, ForceBits& forceBits) {
    const std::optional<std::string> modeKey = findModeKey(smc, index, forceBits);
    if (!modeKey) {
        return false;
    }
    if (*modeKey == forceBitsKey) {
        const auto mask = retried([&] { return readForceBits(smc); });
        return !mask || isForced(*mask, index);
    }
    const auto mode = retried([&] { return readByteZero(smc, *modeKey); });
    return !mode || *mode == manualMode;
}

// Whether a fan outside `selection` may still be in manual mode, as another run may hold it: then
// the unlock it needs must stay open. Fans without four-character key names have no mode key and
// no force bit, so none of them can be. Stops at the first one found.
bool anotherFanMayBeManual(SMC& smc, std::uint8_t count, const FanSelection& selection,
                           ForceBits& forceBits) {
    for (std::int64_t index = 0; index < count && hasFanKeys(index); ++index) {
        if (!selection.includes(index) && mayBeManual(smc, index, forceBits)) {
            return true;
        }
    }
    return false;
}

} // namespace

HandBack handBack(SMC& smc, FanWriteStrategy strategy, const TakenFans* taken,
                  const FanSelection& selection) {
    HandBack result;
    const std::optional<std::uint8_t> count =
        taken && taken->count ? taken->count : countFans(smc, selection, CountReads::retried).count;
    if (!count) {
        result.countUnread = true;
        return result;
    }
    result.count = *count;
    result.noFans = *count == 0;
    result.missing = selection.firstMissing(*count);
    if (result.missing) {
        return result;
    }
    result.complete = true;
    if (result.noFans) {
        return result;
    }
    ForceBits forceBits;
    for (std::int64_t index = 0; index < *count && hasFanKeys(index); ++index) {
        if (!selection.includes(index)) {
            continue;
        }
        const ControlledFan* fan = takenFan(taken, index);
        const std::optional<std::string> modeKey =
            fan ? fan->modeKey : findModeKey(smc, index, forceBits);
        // A target cleared under a fan that stays in manual mode would stop it: the target is
        // kept unless the fan is known to be out of manual mode.
        if (!releaseMode(smc, index, modeKey, forceBits, result.anyWritten, selection)) {
            platform::printError({"SMC: fan ", std::to_string(index), " is still in manual mode"});
            result.complete = false;
            continue;
        }
        const std::optional<std::string> targetKey =
            fan ? fan->targetKey : retried([&] { return fanTargetKey(smc, index); });
        clearTarget(smc, targetKey, result.anyWritten);
    }
    if (strategy == FanWriteStrategy::ftstUnlock && !selection.everyFan() &&
        anotherFanMayBeManual(smc, *count, selection, forceBits)) {
        result.unlockKept = true;
    } else if (strategy == FanWriteStrategy::ftstUnlock) {
        const bool locked =
            retried([&] { return smc.keyInfo(manualControlKey).has_value(); }) && retried([&] {
                if (smc.writeUInt8(manualControlKey, lockManualControl)) {
                    result.anyWritten = true;
                    return true;
                }
                return readsLocked(smc);
            });
        if (!locked) {
            platform::printError({"SMC: could not write Ftst back to 0"});
            result.complete = false;
        }
    }
    return result;
}

} // namespace aeridon
