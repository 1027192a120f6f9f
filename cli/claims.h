// The claims that a live run of follow holds on its fans (platform/fan_claims.h), as each command
// meets them: follow makes them, set-percent and set-rpm leave a claimed fan alone, and auto stops
// the run that holds one, since it is the way to get every fan back.
#pragma once

#include "fans/fan_selection.h"
#include "fans/fan_write_strategy.h"
#include "platform/fan_claims.h"
#include "smc/smc.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace aeridon {

// The fans of `selection` that a Mac with `count` fans has and that have key names (fans 0 to 9),
// in order.
std::vector<std::uint8_t> fansWithKeys(const FanSelection& selection, std::uint8_t count);

// Whether a live run of follow holds one of `fans`: then it says, for the first, "aeridon: fan
// <n> is held by aeridon follow (pid <p>): stop it first", and nothing may be written.
bool heldByFollow(const std::vector<std::uint8_t>& fans);

// Claims `fans` for this run of follow into `claims`, then gives back each of them that a run
// which ended left in manual mode (giveBackFansLeftManual). False when a live run of follow holds
// one of them, after the line that says so (heldByFollow's). Nothing is claimed or read where
// claims are not kept.
bool claimFollowedFans(SMC& smc, FanWriteStrategy strategy, const std::vector<std::uint8_t>& fans,
                       platform::FanClaims& claims);

// Stops each live run of follow that holds one of the fans with key names that `selection`
// includes, and waits for it to give its fans back: "aeridon: stopped aeridon follow (pid <p>),
// which held fan <n>" once it has, or "aeridon: aeridon follow (pid <p>) did not stop: fan <n> may
// be taken again" when it does not within the wait. auto's hand-back follows either way.
void stopFollowsHolding(const FanSelection& selection);

} // namespace aeridon
