#include "cli/auto_command.h"

#include "cli/claims.h"
#include "cli/exit_status.h"
#include "cli/fan_arguments.h"
#include "cli/fan_run.h"
#include "fans/release_all.h"
#include "platform/output.h"
#include "platform/signals.h"

namespace aeridon {
namespace {

// What auto is asked for.
struct AutoRequest {
    FanSelection fans;
};

// The words after "auto": perhaps "--fan <list>", nothing else.
std::optional<AutoRequest> parseAuto(Words words, std::string& problem) {
    std::optional<FanSelection> fans = parseFanOptions(words, problem);
    if (!fans) {
        return std::nullopt;
    }
    return AutoRequest{std::move(*fans)};
}

// auto, of every fan or of the chosen ones. A fan count that cannot be read leaves every fan as it
// is, which may be manual mode; a Mac without fans, or a chosen fan that the count lacks, leaves
// every fan alone. Succeeds only when the hand-back is complete (HandBack::complete): a fan that
// may still be in manual mode, or "Ftst" left unlocked, is a failure, after the lines that say so.
int giveBackFans(Session& session, const AutoRequest& request) {
    SMC& smc = session.smc;
    const FanSelection& selection = request.fans;
    // Over in milliseconds: a stop signal waits until every fan is given back.
    const platform::HoldStopSignals held;
    // auto is the way to get every fan back: a run of follow that holds one is stopped first, and
    // gives its fans back itself.
    stopFollowsHolding(selection);
    const HandBack handedBack = handBack(smc, session.strategy(), nullptr, selection);
    if (handedBack.countUnread) {
        platform::printError(
            {"aeridon: could not read the fan count, fans may still be in manual mode"});
        return exitFailure;
    }
    if (handedBack.noFans || handedBack.missing) {
        // Nothing was handed back: the line that says why.
        chosenFansFound(smc, selection, FanCount{handedBack.count, handedBack.missing});
        return exitFailure;
    }
    return statusOf(handedBack.complete, smc);
}

} // namespace

constinit const Command autoCommand{
    .name = "auto",
    .summary = "give every fan back to the system's automatic control",
    .options = fanOnlyOptions,
    .parse = &parseStep<AutoRequest, parseAuto, giveBackFans>,
    .holdsFans = true,
};

} // namespace aeridon
