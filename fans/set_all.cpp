#include "fans/set_all.h"

#include "fans/fan_keys.h"

namespace aeridon {

TakenFans takeEveryFan(SMC& smc, double percent, FanWriteStrategy strategy) {
    TakenFans taken;
    taken.count = readFanCount(smc);
    for (std::int64_t index = 0; taken.count && index < *taken.count && !smc.interrupted();
         ++index) {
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
