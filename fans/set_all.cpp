#include "fans/set_all.h"

#include "fans/fan_control.h"
#include "fans/fan_keys.h"

namespace aeridon {

bool setAllPercent(SMC& smc, double percent, FanWriteStrategy strategy) {
    const std::optional<std::uint8_t> count = readFanCount(smc);
    if (!count) {
        return false;
    }
    bool anyWritten = false;
    for (std::int64_t fan = 0; fan < *count && !smc.interrupted(); ++fan) {
        anyWritten = takeFan(smc, fan, percent, strategy).has_value() || anyWritten;
    }
    return anyWritten;
}

} // namespace aeridon
