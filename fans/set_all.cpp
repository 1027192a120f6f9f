#include "fans/set_all.h"

#include "fans/fan_keys.h"

namespace aeridon {

TakenFans takeEveryFan(SMC& smc, double percent, FanWriteStrategy strategy) {
    const std::optional<std::uint8_t> count = readFanCount(smc);
    if (!count) {
        return {};
    }
    return takeEveryFan(smc, *count, percent, strategy);
}

TakenFans takeEveryFan(SMC& smc, std::uint8_t count, double percent, FanWriteStrategy strategy) {
    TakenFans taken;
    taken.count = count;
    for (std::int64_t index = 0; index < count && !smc.interrupted(); ++index) {
        if (std::optional<ControlledFan> fan = takeFan(smc, index, percent, strategy)) {
            taken.fans.push_back(std::move(*fan));
        }
    }
    return taken;
}

bool setAllPercent(SMC& smc, double percent, FanWriteStrategy strategy) {
    return !takeEveryFan(smc, percent, strategy).fans.empty();
}

} // namespace aeridon
