#include "fans/release_all.h"

#include "fans/fan_keys.h"

#include <optional>
#include <string>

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

} // namespace

bool releaseAll(SMC& smc, FanWriteStrategy strategy) {
    const std::optional<std::uint8_t> count = readFanCount(smc);
    if (!count) {
        return false;
    }
    bool anyWritten = false;
    for (std::int64_t fan = 0; fan < *count; ++fan) {
        anyWritten = clearKey(smc, fanModeKey(smc, fan)) || anyWritten;
        anyWritten = clearKey(smc, fanTargetKey(smc, fan)) || anyWritten;
    }
    if (strategy == FanWriteStrategy::ftstUnlock && smc.keyInfo(manualControlKey)) {
        anyWritten = smc.writeUInt8(manualControlKey, lockManualControl) || anyWritten;
    }
    return anyWritten;
}

} // namespace aeridon
