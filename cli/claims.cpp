/*
 * Deals with fan claims from three sides. One path refuses to go on when a live run holds a chosen
 * fan. Another claims the fans for a new run and then resets those left in manual mode. The third
 * stops the runs that hold them. Claims are looked up or made one fan at a time, and a conflict
 * ends the first two paths at the first held fan.
 */
#include "cli/claims.h"

#include "fans/fan_keys.h"
#include "fans/left_behind.h"
#include "platform/output.h"

#include <algorithm>
#include <string>

namespace aeridon {
namespace {

// Long enough for follow's hand-back with every try a busy SMC asks for, which on the unlock Macs
// is a few seconds at most; short enough that auto does not seem to hang on a run that will not
// end.
constexpr std::uint64_t followStopsWithinUs = 10'000'000;

// The holder can be unknown even when a claim fails; the message then leaves out the pid.
void sayHeld(std::uint8_t fan, std::optional<pid_t> holder) {
    std::string by = "aeridon follow";
    if (holder) {
        by += " (pid " + std::to_string(*holder) + ")";
    }
    platform::printError(
        {"aeridon: fan ", std::to_string(fan), " is held by ", by, ": stop it first"});
}

} // namespace

// Chosen fans beyond the count drop out silently: with a count of 2, a selection of 1 and 5 yields
// just 1.
std::vector<std::uint8_t> fansWithKeys(const FanSelection& selection, std::uint8_t count) {
    std::vector<std::uint8_t> fans;
    for (std::int64_t index = 0; index < count && hasFanKeys(index); ++index) {
        if (selection.includes(index)) {
            fans.push_back(static_cast<std::uint8_t>(index));
        }
    }
    return fans;
}

bool heldByFollow(const std::vector<std::uint8_t>& fans) {
    for (const std::uint8_t fan : fans) {
        if (const std::optional<pid_t> holder = platform::fanClaimHolder(fan)) {
            sayHeld(fan, holder);
            return true;
        }
    }
    return false;
}

bool claimFollowedFans(SMC& smc, FanWriteStrategy strategy, const std::vector<std::uint8_t>& fans,
                       platform::FanClaims& claims) {
    if (!platform::fanClaimsKept()) {
        return true;
    }
    for (const std::uint8_t fan : fans) {
        std::optional<pid_t> holder;
        if (!claims.claim(fan, holder)) {
            sayHeld(fan, holder);
            return false;
        }
    }
    // Done once every claim is held, so a fan that a live run has in manual mode is not given back
    // under it. Claims made before a conflict stay in `claims`, for the caller to deal with.
    giveBackFansLeftManual(smc, strategy, fans);
    return true;
}

void stopFollowsHolding(const FanSelection& selection) {
    std::vector<pid_t> stopped;
    for (std::int64_t index = 0; hasFanKeys(index); ++index) {
        if (!selection.includes(index)) {
            continue;
        }
        const std::optional<pid_t> holder = platform::fanClaimHolder(index);
        // A run that holds several fans is stopped, waited for and reported once, under its lowest
        // chosen fan. It is noted before the attempt, so a run that does not stop costs one wait,
        // not one per fan.
        if (!holder || std::find(stopped.begin(), stopped.end(), *holder) != stopped.end()) {
            continue;
        }
        stopped.push_back(*holder);
        const std::string pid = std::to_string(*holder);
        const std::string fan = std::to_string(index);
        if (platform::stopClaimHolder(*holder, index, followStopsWithinUs)) {
            platform::printError(
                {"aeridon: stopped aeridon follow (pid ", pid, "), which held fan ", fan});
        } else {
            platform::printError({"aeridon: aeridon follow (pid ", pid, ") did not stop: fan ", fan,
                                  " may be taken again"});
        }
    }
}

} // namespace aeridon
