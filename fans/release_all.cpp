#include "fans/release_all.h"

#include "fans/fan_keys.h"
#include "fans/force_bits.h"
#include "fans/mode_release.h"
#include "fans/retry.h"
#include "fans/speed_codec.h"
#include "platform/output.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {
namespace {

// Value of "Ftst" that gives the fans back to the system daemon.
constexpr std::uint8_t lockManualControl = 0;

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

    // Whether fan `index` reads out of forced mode. The first call writes zeros into the force
    // bits and reads them back until they read clear, whether or not the SMC took the write.
    ModeRelease release(SMC& smc, std::int64_t index, bool& anyWritten) {
        if (!tried_) {
            tried_ = true;
            const auto info = retried([&] { return smc.keyInfo(forceBitsKey); });
            if (info && info->dataSize != 0) {
                const ByteBuffer zeros = ByteBuffer::zeros(info->dataSize);
                retried([&] {
                    anyWritten = smc.writeKey(forceBitsKey, zeros.bytes()) || anyWritten;
                    mask_ = readForceBits(smc);
                    return mask_ == std::uint16_t{0};
                });
            }
        }
        if (!mask_) {
            return ModeRelease::unknown;
        }
        return isForced(*mask_, index) ? ModeRelease::manual : ModeRelease::out;
    }

  private:
    bool present_ = false;
    bool tried_ = false;
    std::optional<std::uint16_t> mask_; // as last read back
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

// Takes fan `index` out of manual mode through `modeKey`, confirmed by a read-back. Every fan's
// force bits are cleared at once when every fan is handed back (`everyBit`); a fan's own bit
// alone otherwise, the other fans' bits kept.
ModeRelease releaseMode(SMC& smc, std::int64_t index, const std::string& modeKey,
                        ForceBits& forceBits, bool& anyWritten, bool everyBit) {
    if (modeKey == forceBitsKey) {
        forceBits.knownPresent();
        if (everyBit) {
            return forceBits.release(smc, index, anyWritten);
        }
    }
    return releaseFanMode(smc, index, modeKey, anyWritten);
}

// Zeros into the target key of a fan that reads out of manual mode.
void clearTarget(SMC& smc, const std::string& targetKey, bool& anyWritten) {
    const auto info = retried([&] { return smc.keyInfo(targetKey); });
    if (!info || info->dataSize == 0) {
        return;
    }
    const ByteBuffer zeros = ByteBuffer::zeros(info->dataSize);
    retried([&] {
        const bool written = smc.writeKey(targetKey, zeros.bytes());
        anyWritten = anyWritten || written;
        return written;
    });
}

// Writes `rpm` into fan `index`'s target key, looked up and asked about with the hand-back's
// tries, when its coding is one a target is written in.
void holdAtTarget(SMC& smc, std::int64_t index, std::int64_t rpm, bool& anyWritten) {
    const std::optional<std::string> targetKey = retried([&] { return fanTargetKey(smc, index); });
    const auto info = targetKey ? retried([&] { return smc.keyInfo(*targetKey); }) : std::nullopt;
    if (!info || info->dataSize == 0 || !isTargetCoding(info->dataType)) {
        return;
    }
    const ByteBuffer bytes = encodeRPM(rpm, info->dataType, info->dataSize);
    retried([&] {
        const bool written = smc.writeKey(*targetKey, *info, bytes.bytes());
        anyWritten = anyWritten || written;
        return written;
    });
}

// Whether a fan whose mode key cannot be found holds no target that manual mode could be running
// it at: it has no target key, or its target reads 0. No mode key after every try is no proof
// that the fan has none (an SMC answers "no such key" for a while now and then), and a target
// cleared under a fan still in manual mode would stop it.
bool holdsNoTarget(SMC& smc, std::int64_t index) {
    const std::optional<std::string> targetKey = retried([&] { return fanTargetKey(smc, index); });
    if (!targetKey) {
        return true;
    }
    const std::optional<ByteBuffer> target = retried([&] { return smc.readKey(*targetKey); });
    const auto bytes = target ? target->bytes() : std::span<const std::uint8_t>();
    return target && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

const ControlledFan* fanIn(const std::vector<ControlledFan>& fans, std::int64_t index) {
    for (const ControlledFan& fan : fans) {
        if (fan.index == index) {
            return &fan;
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
        taken && taken->count ? taken->count : retried([&] { return readFanCount(smc); });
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
    // Fans the run left to the system keep their force bits as they are.
    const bool everyBit = selection.everyFan() && !(taken && !taken->leftToSystem.empty());
    for (std::int64_t index = 0; index < *count && hasFanKeys(index); ++index) {
        if (!selection.includes(index) || (taken && includesFan(taken->leftToSystem, index))) {
            continue;
        }
        // What the run knows of the fan goes first: an SMC that is busy now must not make a key
        // the run used look like no key at all.
        const ControlledFan* fan = taken ? fanIn(taken->fans, index) : nullptr;
        const ControlledFan* unfinished = taken ? fanIn(taken->unfinished, index) : nullptr;
        const ControlledFan* known = fan ? fan : unfinished;
        const std::optional<std::string> modeKey =
            known ? std::optional(known->modeKey) : findModeKey(smc, index, forceBits);
        if (!modeKey) {
            // A run that never took the fan has nothing of its own to give back; "auto" keeps a
            // target that manual mode may be running the fan at.
            if (!taken && !holdsNoTarget(smc, index)) {
                reportNotReleased(index, ModeRelease::unknown);
                result.complete = false;
            }
            continue;
        }
        const ModeRelease release =
            releaseMode(smc, index, *modeKey, forceBits, result.anyWritten, everyBit);
        if (release != ModeRelease::out) {
            reportNotReleased(index, release);
            result.complete = false;
            // A fan left in manual mode must turn at a target of the run's, not at whatever its
            // target held (0 on an idle Apple Silicon Mac): the one the take meant.
            if (unfinished) {
                holdAtTarget(smc, index, unfinished->targetRPM, result.anyWritten);
            }
            continue;
        }
        // An unfinished take wrote no target.
        if (unfinished) {
            continue;
        }
        const std::optional<std::string> targetKey =
            fan ? fan->targetKey : retried([&] { return fanTargetKey(smc, index); });
        if (targetKey) {
            clearTarget(smc, *targetKey, result.anyWritten);
        }
    }
    if (strategy == FanWriteStrategy::ftstUnlock && !selection.everyFan() &&
        anotherFanMayBeManual(smc, *count, selection, forceBits)) {
        result.unlockKept = true;
    } else if (strategy == FanWriteStrategy::ftstUnlock) {
        // A Mac whose SMC has no "Ftst" at all (an M2 Ultra's has none) has nothing to lock again.
        // Only a "no such key" at every try says so, never a failed or refused one; and a run
        // that tried the unlock knows better than a key that goes missing for a while.
        bool everyTryNoSuchKey = true;
        const bool known = retried([&] {
            std::optional<SMC::TurnDown> turnedDown;
            const bool answered = smc.keyInfo(manualControlKey, &turnedDown).has_value();
            everyTryNoSuchKey = everyTryNoSuchKey && turnedDown && turnedDown->noSuchKey();
            return answered;
        });
        const bool absent = !known && everyTryNoSuchKey && !(taken && taken->unlockWritten);
        const bool locked =
            absent || (known && retried([&] {
                           if (smc.writeUInt8(manualControlKey, lockManualControl)) {
                               result.anyWritten = true;
                               return true;
                           }
                           return readsLocked(smc);
                       }));
        if (!locked) {
            platform::printError({"SMC: could not write Ftst back to 0"});
            result.complete = false;
        }
    }
    return result;
}

} // namespace aeridon
