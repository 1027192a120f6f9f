#include "fans/release_all.h"

#include "fans/fan_keys.h"
#include "fans/force_bits.h"
#include "platform/output.h"

#include <optional>
#include <string>
#include <string_view>

namespace aeridon {
namespace {

// Value of "Ftst" that gives the fans back to the system daemon.
constexpr std::uint8_t lockManualControl = 0;

// Writes zeros of the key's reported size; a key that is absent or vanishes counts as no write.
bool clearKey(SMC& smc, const std::optional<std::string>& key) {
    if (!key) {
        return false;
    }
    const auto info = smc.keyInfo(*key);
    return info && smc.writeKey(*key, ByteBuffer::zeros(info->dataSize).bytes());
}

// Whether the fan may still be in manual mode after its mode key refused the 0: byte 0 reads 1,
// or the key cannot be read at all. The system daemon of newer Macs refuses mode writes while it
// holds the fans, and their mode keys then read its own value.
bool readsManual(SMC& smc, std::string_view modeKey) {
    const auto mode = smc.readKey(modeKey);
    return !mode || mode->empty() || (*mode)[0] == manualMode;
}

// The force bits of fans without a mode key, cleared all at once for the first such fan.
class ForceBits {
  public:
    // Writes 0 to "FS! " the first time it is called, if the SMC has the key. True when that
    // write was made now and accepted.
    bool clearOnce(SMC& smc) {
        if (looked_) {
            return false;
        }
        looked_ = true;
        present_ = hasForceBits(smc);
        cleared_ = present_ && clearKey(smc, std::string(forceBitsKey));
        if (present_ && !cleared_) {
            maskAfterRefusal_ = readForceBits(smc);
        }
        return cleared_;
    }

    // Whether fan `index` is no longer forced: no force bits, bits cleared, or its bit reading
    // clear after the clearing was refused.
    bool released(std::int64_t index) const {
        return !present_ || cleared_ || (maskAfterRefusal_ && !isForced(*maskAfterRefusal_, index));
    }

  private:
    bool looked_ = false;
    bool present_ = false;
    bool cleared_ = false;
    std::optional<std::uint16_t> maskAfterRefusal_;
};

} // namespace

bool releaseAll(SMC& smc, FanWriteStrategy strategy) {
    const std::optional<std::uint8_t> count = readFanCount(smc);
    if (!count) {
        return false;
    }
    bool anyWritten = false;
    ForceBits forceBits;
    for (std::int64_t fan = 0; fan < *count; ++fan) {
        const std::optional<std::string> modeKey = fanModeKey(smc, fan);
        bool released = false;
        if (modeKey) {
            const bool modeCleared = clearKey(smc, modeKey);
            anyWritten = modeCleared || anyWritten;
            released = modeCleared || !readsManual(smc, *modeKey);
        } else {
            anyWritten = forceBits.clearOnce(smc) || anyWritten;
            released = forceBits.released(fan);
        }
        // A target cleared under a fan that stays in manual mode would stop it: the target is
        // kept unless the fan has left manual mode or never had a mode to leave.
        if (released) {
            anyWritten = clearKey(smc, fanTargetKey(smc, fan)) || anyWritten;
        } else {
            platform::printError({"SMC: fan ", std::to_string(fan), " is still in manual mode"});
        }
    }
    if (strategy == FanWriteStrategy::ftstUnlock && smc.keyInfo(manualControlKey)) {
        anyWritten = smc.writeUInt8(manualControlKey, lockManualControl) || anyWritten;
    }
    return anyWritten;
}

} // namespace aeridon
