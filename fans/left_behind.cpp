/*
 * Checks the mode of each given fan and runs a separate hand-back for each one that reads manual,
 * holding off interruption until the whole loop is done.
 */
#include "fans/left_behind.h"

#include "fans/fan_keys.h"
#include "fans/fan_selection.h"
#include "fans/force_bits.h"
#include "fans/release_all.h"
#include "platform/output.h"

#include <string>
#include <vector>

namespace aeridon {

bool readsManual(SMC& smc, std::int64_t index) {
    if (const std::optional<std::string> modeKey = fanModeKey(smc, index)) {
        // A failed read compares unequal and so counts as not manual; the force bits are not
        // consulted once a mode key exists.
        return readByteZero(smc, *modeKey) == manualMode;
    }
    if (!hasForceBits(smc)) {
        return false;
    }
    const std::optional<std::uint16_t> mask = readForceBits(smc);
    return mask && isForced(*mask, index);
}

void giveBackFansLeftManual(SMC& smc, FanWriteStrategy strategy,
                            std::span<const std::uint8_t> fans) {
    smc.setInterruptible(false);
    for (const std::uint8_t fan : fans) {
        if (!readsManual(smc, fan)) {
            continue;
        }
        // A selection of one fan keeps the others out of this hand-back, and `complete` then
        // speaks for this fan alone.
        if (handBack(smc, strategy, nullptr, FanSelection(std::vector<std::uint8_t>{fan}))
                .complete) {
            platform::printError({"follow: fan ", std::to_string(fan),
                                  " was left in manual mode by a run that ended, given back to "
                                  "the system"});
        }
    }
    smc.setInterruptible(true);
}

} // namespace aeridon
