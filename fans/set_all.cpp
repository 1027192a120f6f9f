/*
 * Takes the selected fans one by one through takeFan and sorts the outcomes into one TakenFans,
 * which the wider commands build on.
 */
#include "fans/set_all.h"

namespace aeridon {

TakenFans takeFans(SMC& smc, std::optional<std::uint8_t> count, const FanSelection& selection,
                   FanTarget target, FanWriteStrategy strategy,
                   std::span<const UncontrollableFan> skip) {
    TakenFans taken;
    taken.count = count;
    for (std::int64_t index = 0; count && index < *count && !smc.interrupted(); ++index) {
        if (!selection.includes(index) || includesFan(skip, index)) {
            continue;
        }
        // A result with neither a fan nor a reason leaves no entry in either list.
        FanTake take =
            takeFan(smc, index, target, strategy, HandOverWait::modeKeyOnly, &taken.unfinished);
        // Stays true once any take wrote the unlock, even if that fan then failed.
        taken.unlockWritten = taken.unlockWritten || take.unlockWritten;
        if (take.fan) {
            taken.fans.push_back(std::move(*take.fan));
        } else if (take.uncontrollable) {
            taken.leftToSystem.push_back({index, *take.uncontrollable});
        }
    }
    return taken;
}

TakenFans takeEveryFan(SMC& smc, FanTarget target, FanWriteStrategy strategy) {
    const FanSelection everyFan;
    return takeFans(smc, countFans(smc, everyFan).count, everyFan, target, strategy);
}

bool setAllPercent(SMC& smc, double percent, FanWriteStrategy strategy) {
    // One fan of two is enough for true.
    return !takeEveryFan(smc, FanTarget::percent(percent), strategy).fans.empty();
}

} // namespace aeridon
