#include "cli/set_command.h"

#include "cli/claims.h"
#include "cli/exit_status.h"
#include "cli/fan_arguments.h"
#include "cli/fan_run.h"
#include "cli/percent.h"
#include "cli/usage.h"
#include "fans/set_all.h"
#include "platform/output.h"

namespace aeridon {
namespace {

// Every fan of the choice into manual mode at `target`, stopped at once by SIGINT, SIGTERM or
// SIGHUP: the fans then go back to automatic control as "auto" (with the same choice of fans)
// gives them back, and the status tells which signal it was. The fan count is read first, and a
// count that cannot be read, a chosen fan that it lacks, or a fan that a live run of follow
// holds, ends the run before anything is written.
int setUntilStopped(Session& session, FanTarget target, const FanSelection& selection) {
    FanRun run(session, selection);
    const std::optional<FanCount> counted = run.countFans(WithoutCount::end);
    if (!counted) {
        return exitFailure;
    }
    // A fan that follow holds would be taken from under it, and follow would take it back.
    if (counted->count && heldByFollow(fansWithKeys(selection, *counted->count))) {
        return exitFailure;
    }
    const TakenFans taken = takeFans(run.smc(), counted->count, selection, target, run.strategy());
    if (const int signal = run.finish()) {
        return run.giveBack(taken, "interrupted") ? exitSignalBase + signal : exitFailure;
    }
    return statusOf(!taken.fans.empty(), run.smc());
}

// A percentage that is not a number is a usage error with its own line, found after the SMC was
// opened.
int runSetPercent(Session& session, const SetPercentArguments& request) {
    const auto percent = request.percent ? parsePercent(request.percent->c_str()) : std::nullopt;
    if (!percent) {
        platform::printError({setPercentUsage});
        return exitUsage;
    }
    return setUntilStopped(session, FanTarget::percent(*percent), request.fans);
}

int runSetRpm(Session& session, const SetRpmArguments& request) {
    return setUntilStopped(session, FanTarget::rpm(request.rpm), request.fans);
}

} // namespace

constinit const Command setPercentCommand{
    .name = "set-percent",
    .operand = "<0-100>",
    .operandHelp = "the share of the way from each fan's minimum to its maximum speed",
    .summary = "take every fan into manual mode at that share of the way from its minimum to "
               "its maximum speed",
    .options = fanOnlyOptions,
    .parse = &parseStep<SetPercentArguments, parseSetPercentArguments, runSetPercent>,
    .holdsFans = true,
};

constinit const Command setRpmCommand{
    .name = "set-rpm",
    .operand = "<rpm>",
    .operandHelp = "the speed in RPM, as digits with at most one decimal point",
    .summary = "take every fan into manual mode at that speed, held within the fan's own range",
    .options = fanOnlyOptions,
    .parse = &parseStep<SetRpmArguments, parseSetRpmArguments, runSetRpm>,
    .holdsFans = true,
};

} // namespace aeridon
