/*
 * Keeps a fan choice as a sorted list without repeats, which the lookups rely on, and checks it
 * against the fan count.
 */
#include "fans/fan_selection.h"

#include "fans/fan_keys.h"
#include "fans/retry.h"

#include <algorithm>

namespace aeridon {

FanSelection::FanSelection(std::vector<std::uint8_t> indices) {
    std::sort(indices.begin(), indices.end());
    // Removes only adjacent repeats, hence the sort before it: 2, 0, 2 becomes 0, 2.
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    chosen_ = std::move(indices);
}

bool FanSelection::includes(std::int64_t index) const {
    return !chosen_ || std::binary_search(chosen_->begin(), chosen_->end(), index);
}

std::span<const std::uint8_t> FanSelection::chosen() const {
    return chosen_ ? std::span<const std::uint8_t>(*chosen_) : std::span<const std::uint8_t>();
}

std::optional<std::uint8_t> FanSelection::firstMissing(std::uint8_t count) const {
    for (const std::uint8_t index : chosen()) {
        // Indexes start at 0, so with a count of 2, fan 2 is already missing.
        if (index >= count) {
            return index;
        }
    }
    return std::nullopt;
}

FanCount countFans(SMC& smc, const FanSelection& selection) {
    FanCount result;
    result.count = retriedUntilStopped(smc, [&] { return readFanCount(smc); });
    // Without a count, missing stays absent too, so callers must look at count first.
    if (result.count) {
        result.missing = selection.firstMissing(*result.count);
    }
    return result;
}

} // namespace aeridon
