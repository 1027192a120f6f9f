/*
 * Carries a fan-taking command from its first read of the fan count to its closing line. FanRun's
 * countFans and giveBack pass the session's SMC and the chosen fans to the free functions, which
 * judge the outcome and print it. The order is countFans, the command's own requests, finish, then
 * giveBack: without finish, a caught stop signal would still hold back the requests that return
 * the fans.
 */
#include "cli/fan_run.h"

#include "cli/exit_status.h"
#include "fans/release_all.h"
#include "platform/output.h"
#include "platform/user.h"

#include <cstdint>
#include <string>

namespace aeridon {

StopOnSignal::StopOnSignal(SMC& smc) : smc_(smc) {
    smc_.setInterruptible(true);
}

// Covers a run that ends without finish(), as when the count ends it; after finish() it changes
// nothing.
StopOnSignal::~StopOnSignal() {
    smc_.setInterruptible(false);
}

int StopOnSignal::finish() {
    smc_.setInterruptible(false);
    return platform::caughtStopSignal();
}

FanRun::FanRun(Session& session, const FanSelection& selection)
    : session_(session), selection_(selection), stops_(session.smc) {}

std::optional<FanCount> FanRun::countFans(WithoutCount withoutCount) {
    // The namespace is spelled out because the plain name would find this member function instead.
    const FanCount counted = aeridon::countFans(smc(), selection_);
    if (!chosenFansFound(smc(), selection_, counted, withoutCount)) {
        return std::nullopt;
    }
    return counted;
}

bool FanRun::giveBack(const TakenFans& taken, std::string_view cause) {
    return aeridon::giveBack(smc(), strategy(), taken, selection_, cause);
}

int statusOf(bool succeeded, const SMC& smc) {
    if (!succeeded && !platform::runsAsRoot() && smc.writeTurnedDown()) {
        platform::printError({"aeridon: changing fan settings needs root: run it with sudo"});
    }
    return succeeded ? exitSuccess : exitFailure;
}

bool chosenFansFound(SMC& smc, const FanSelection& selection, const FanCount& counted,
                     WithoutCount withoutCount) {
    if (!counted.count) {
        // True can therefore come with an absent count, so callers must test the count before
        // using it.
        if (smc.interrupted() || (selection.everyFan() && withoutCount == WithoutCount::goOn)) {
            return true;
        }
        platform::printError({"aeridon: could not read the fan count"});
        return false;
    }
    if (selection.everyFan() && *counted.count == 0) {
        platform::printError({"aeridon: this Mac has no fans"});
        return false;
    }
    // With fan 3 missing on a Mac of two fans, the line reads "no fan 3: this Mac has 2 fans".
    if (counted.missing) {
        const std::uint8_t count = *counted.count;
        const std::string has = count == 0   ? std::string("no fans")
                                : count == 1 ? std::string("1 fan")
                                             : std::to_string(count) + " fans";
        platform::printError(
            {"aeridon: no fan ", std::to_string(*counted.missing), ": this Mac has ", has});
        return false;
    }
    return true;
}

bool giveBack(SMC& smc, FanWriteStrategy strategy, const TakenFans& taken,
              const FanSelection& selection, std::string_view cause) {
    const HandBack handedBack = handBack(smc, strategy, &taken, selection);
    if (handedBack.complete) {
        platform::printError({"aeridon: ", cause, ", fans returned to automatic control"});
    } else {
        platform::printError(
            {"aeridon: ", cause, ", but some fans may still be in manual mode: run aeridon auto"});
    }
    return handedBack.complete;
}

} // namespace aeridon
