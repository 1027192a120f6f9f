#include "cli/follow_command.h"

#include "cli/claims.h"
#include "cli/exit_status.h"
#include "cli/fan_run.h"
#include "cli/follow_arguments.h"
#include "cli/follow_record.h"
#include "cli/watchdog.h"
#include "fans/follow.h"
#include "fans/text.h"
#include "platform/output.h"

#include <memory>
#include <optional>
#include <string>

namespace aeridon {
namespace {

// What follow is asked for, and, with --timestamps, the stamping of every line from the moment
// the words were found good to the end of the run.
struct FollowRequest {
    FollowArguments arguments;
    std::unique_ptr<platform::TimestampedMessages> stamped;
};

std::optional<FollowRequest> parseFollow(Words words, std::string& problem) {
    std::optional<FollowArguments> arguments = parseFollowArguments(words, problem);
    if (!arguments) {
        return std::nullopt;
    }
    FollowRequest request{std::move(*arguments), nullptr};
    if (request.arguments.timestamps) {
        request.stamped = std::make_unique<platform::TimestampedMessages>();
    }
    return request;
}

// Gives every fan back after `follow` ended, and says why it ended. A stop signal is the way a
// user or the service manager ends it, so that is a success, once every fan is back. `returned`
// becomes whether every fan was given back, for the ends that give them back.
int endFollowing(FanRun& run, const FollowOutcome& outcome, const FollowSettings& settings,
                 std::optional<bool>& returned) {
    const SensorChoice& sensor = settings.sensor;
    const auto closeWith = [&](std::string_view cause) {
        returned = run.giveBack(outcome.taken, cause);
        return *returned;
    };
    switch (outcome.end) {
    case FollowEnd::noSensor:
        platform::printError({"aeridon: no ", sensor.name(), " temperature sensor"});
        return exitFailure;
    case FollowEnd::stopped:
        return closeWith("follow stopped") ? exitSuccess : exitFailure;
    case FollowEnd::noFan:
        closeWith("no fan could be taken into manual mode");
        return statusOf(false, run.smc());
    case FollowEnd::lostSensor:
        closeWith(joined({"lost the temperature sensor ", sensor.name()}));
        return exitFailure;
    case FollowEnd::lostFan:
        closeWith(
            joined({"could not take fan ", std::to_string(outcome.fan), " back into manual mode"}));
        return exitFailure;
    case FollowEnd::reclaimed:
        closeWith(joined({"the system keeps taking fan ", std::to_string(outcome.fan), " back"}));
        return exitFailure;
    }
    return exitFailure;
}

// follow, until SIGINT, SIGTERM or SIGHUP stops it (or it loses its sensor or a fan); every
// fan it follows then goes back to automatic control. The fans are counted first, before the
// sensors are looked for: a Mac without fans, or a chosen fan that the count lacks, ends the run
// at once, and every take of the run goes by that count. With --json, a record of every interval
// and event, and of the end once the fans are back; an end before the sensors are looked for has
// its message only.
int followUntilStopped(Session& session, const FollowRequest& request) {
    const FollowArguments& arguments = request.arguments;
    const FollowSettings& settings = arguments.settings;
    FanRun run(session, settings.fans);
    // Without a count, every take of the run reads it again.
    const std::optional<FanCount> counted = run.countFans(WithoutCount::goOn);
    if (!counted) {
        return exitFailure;
    }
    // The claims hold until the process ends, whichever way: a run after it then knows the fans
    // free, and gives back what this run may have left in manual mode.
    platform::FanClaims claims;
    if (counted->count &&
        !claimFollowedFans(run.smc(), run.strategy(), fansWithKeys(settings.fans, *counted->count),
                           claims)) {
        return exitFailure;
    }
    // Before any fan is taken: from here on, an end without the hand-back leaves the fans to it.
    const std::optional<platform::Watchdog> watchdog = startWatchdog(settings.fans);
    std::optional<FollowRecorder> recorder;
    if (arguments.json) {
        recorder.emplace();
    }
    FollowOutcome outcome = follow(run.smc(), settings, run.strategy(), counted->count,
                                   recorder ? &*recorder : nullptr);
    // Only a run that may have taken fans has them to give back.
    if (run.finish() != 0 && outcome.end != FollowEnd::noSensor) {
        outcome.end = FollowEnd::stopped;
    }
    std::optional<bool> returned;
    const int status = endFollowing(run, outcome, settings, returned);
    if (recorder) {
        recorder->end(outcome, status, returned);
    }
    return status;
}

} // namespace

constinit const Command followCommand{
    .name = "follow",
    .operand = "<curve> | --target <degrees>",
    .operandHelp = "points <degrees>:<percent> separated by commas, such as 50:0,70:40,85:100; or "
                   "a temperature from 40 to 105 degrees to hold the sensor at or below, as "
                   "quietly as the load allows",
    .summary = "keep every fan at the share of its range that the curve gives for the "
               "temperature, or at the least that holds it at or below the target, and below "
               "--auto-below leave them to the system; runs until stopped, then gives the fans "
               "back",
    .options = followOptionList,
    .parse = &parseStep<FollowRequest, parseFollow, followUntilStopped>,
    .holdsFans = true,
};

} // namespace aeridon
