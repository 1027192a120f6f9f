#include "cli/dispatch.h"

#include "cli/doctor_report.h"
#include "cli/follow_arguments.h"
#include "cli/keys_report.h"
#include "cli/percent.h"
#include "cli/status_report.h"
#include "cli/strategy.h"
#include "fans/diagnosis.h"
#include "fans/follow.h"
#include "fans/key_list.h"
#include "fans/release_all.h"
#include "fans/set_all.h"
#include "fans/status.h"
#include "fans/text.h"
#include "platform/output.h"
#include "platform/setup_hint.h"
#include "platform/signals.h"
#include "platform/user.h"

#include <cstdint>
#include <cstring>

namespace aeridon {
namespace {

constexpr std::string_view generalUsage = "Usage: Aeridon set-percent <0-100> | auto";
constexpr std::string_view setPercentUsage = "Usage: Aeridon set-percent <0-100>";
constexpr std::string_view keysUsage = "Usage: aeridon keys [--json]";
constexpr std::string_view doctorUsage = "Usage: aeridon doctor";

// What --help shows, a line each.
constexpr std::string_view helpLines[] = {
    "Usage: aeridon <command>",
    "",
    "Commands:",
    "  set-percent <0-100>  take every fan into manual mode at that share of the way from its",
    "                       minimum to its maximum speed",
    "  auto                 give every fan back to the system's automatic control",
    "  status [--json]      show the fans and the temperature sensors; writes nothing",
    "  follow <curve> [--sensor <key|cpu|gpu|hottest>] [--interval <seconds>]",
    "         [--hysteresis <degrees>] [--auto-below <degrees>]",
    "                       keep every fan at the share of its range that the curve gives for",
    "                       the temperature, such as 50:0,70:40,85:100 (degrees:percent), and",
    "                       below --auto-below leave them to the system; runs until stopped,",
    "                       then gives the fans back",
    "  keys [--json]        list every key the SMC lists, with its type, size and value; with",
    "                       --json, as a machine file for the simulator; writes nothing",
    "  doctor               say what Aeridon finds on this Mac and whether it can control",
    "                       each fan; writes nothing",
    "",
    "Options:",
    "  -h, --help           show this help and exit",
    "  --version            show the version and exit",
    "",
    "Writing to the SMC needs root: run the commands with sudo.",
};

bool is(const char* word, const char* expected) {
    return std::strcmp(word, expected) == 0;
}

// --help, -h and --version ask nothing of the SMC: they are answered before it is opened. True
// when `word` was one of them.
bool answerOption(const char* word) {
    if (is(word, "--help") || is(word, "-h")) {
        for (std::string_view line : helpLines) {
            platform::printOutput({line});
        }
        return true;
    }
    if (is(word, "--version")) {
        platform::printOutput({"aeridon ", AERIDON_VERSION});
        return true;
    }
    return false;
}

// The status of a fan command. On a Mac the SMC turns down writes from anyone but root, so a
// failure without root says how to run it.
int statusOf(bool succeeded) {
    if (!succeeded && !platform::runsAsRoot()) {
        platform::printError({"aeridon: changing fan settings needs root: run it with sudo"});
    }
    return succeeded ? exitSuccess : exitFailure;
}

// How set-percent, auto and follow end on a Mac whose SMC counts no fans. Said plainly, and
// without the root hint: neither a fault nor root has anything to do with it. The status is that
// of any failure: launchd's KeepAlive rules tell a success from a failure but one failing status
// from no other, so a status of its own would not keep the service from being started again.
int noFans() {
    platform::printError({"aeridon: this Mac has no fans"});
    return exitFailure;
}

// status: read-only, so it needs no root. Shows what could be read even when the fan count could
// not, and then fails.
int showStatus(SMC& smc, const std::string& model, FanWriteStrategy strategy, bool asJson) {
    const Status status = readStatus(smc, model, strategy);
    if (asJson) {
        platform::printOutput({statusJson(status)});
    } else {
        for (const std::string& line : statusText(status)) {
            platform::printOutput({line});
        }
    }
    if (!status.fanCount) {
        platform::printError({"aeridon: the SMC reports no fan count"});
        return exitFailure;
    }
    return exitSuccess;
}

// The options of keys and doctor, checked before the SMC is opened: keys takes "--json" once,
// doctor nothing. Absent after a usage error, which is printed.
struct ReadOnlyOptions {
    bool asJson = false;
};
std::optional<ReadOnlyOptions> parseReadOnlyOptions(const char* command,
                                                    std::span<const char* const> words) {
    const bool keys = is(command, "keys");
    ReadOnlyOptions options;
    for (const char* word : words) {
        std::string problem;
        if (!keys || !is(word, "--json")) {
            problem = joined({"unknown option ", word});
        } else if (options.asJson) {
            problem = "--json given twice";
        }
        if (!problem.empty()) {
            platform::printError({"aeridon: ", command, ": ", problem});
            platform::printError({keys ? keysUsage : doctorUsage});
            return std::nullopt;
        }
        options.asJson = true;
    }
    return options;
}

// keys: read-only, so it needs no root. Shows the keys found even when the listing stops early,
// and then fails.
int showKeys(SMC& smc, const std::optional<std::string>& model, bool asJson) {
    const KeyList list = readKeyList(smc);
    if (asJson) {
        platform::printOutput({keysJson(list, model)});
    } else {
        for (const std::string& line : keysText(list)) {
            platform::printOutput({line});
        }
    }
    if (!list.listing.count) {
        platform::printError({"aeridon: the SMC reports no key count"});
        return exitFailure;
    }
    if (list.listing.stoppedEarly) {
        platform::printError({"aeridon: the SMC stopped listing keys at index ",
                              std::to_string(list.listing.listed)});
        return exitFailure;
    }
    return exitSuccess;
}

// doctor: read-only, so it needs no root. Succeeds when every fan can be controlled.
int showDiagnosis(SMC& smc, const std::string& model, const StrategyChoice& choice) {
    const Diagnosis diagnosis = diagnose(smc, model, choice.strategy);
    for (const std::string& line : doctorText(diagnosis, choice, platform::runsAsRoot())) {
        platform::printOutput({line});
    }
    return everyFanControllable(diagnosis) ? exitSuccess : exitFailure;
}

// Gives every fan back after a run that took fans, and closes the run with `cause`: followed by
// "fans returned to automatic control" only when every fan was given back, and otherwise by what
// to do about it, after the lines that name what stayed. True when every fan was given back.
bool giveBack(SMC& smc, FanWriteStrategy strategy, const TakenFans& taken, std::string_view cause) {
    const HandBack handedBack = handBack(smc, strategy, &taken);
    if (handedBack.complete) {
        platform::printError({"aeridon: ", cause, ", fans returned to automatic control"});
    } else {
        platform::printError(
            {"aeridon: ", cause, ", but some fans may still be in manual mode: run aeridon auto"});
    }
    return handedBack.complete;
}

// set-percent, stopped at once by SIGINT, SIGTERM or SIGHUP: the fans then go back to automatic
// control as "auto" gives them back, and the status tells which signal it was.
int setPercentUntilStopped(SMC& smc, double percent, FanWriteStrategy strategy) {
    const platform::CatchStopSignals stops;
    smc.setInterruptible(true);
    const TakenFans taken = takeEveryFan(smc, percent, strategy);
    smc.setInterruptible(false);
    if (taken.count == std::uint8_t{0}) {
        return noFans();
    }
    if (const int signal = platform::caughtStopSignal()) {
        return giveBack(smc, strategy, taken, "interrupted") ? exitSignalBase + signal
                                                             : exitFailure;
    }
    return statusOf(!taken.fans.empty());
}

// Gives every fan back after `follow` ended, and says why it ended. A stop signal is the way a
// user or the service manager ends it, so that is a success, once every fan is back.
int endFollowing(SMC& smc, const FollowOutcome& outcome, const SensorChoice& sensor,
                 FanWriteStrategy strategy) {
    switch (outcome.end) {
    case FollowEnd::noFans:
        return noFans();
    case FollowEnd::noSensor:
        platform::printError({"aeridon: no ", sensor.name(), " temperature sensor"});
        return exitFailure;
    case FollowEnd::stopped:
        return giveBack(smc, strategy, outcome.taken, "follow stopped") ? exitSuccess : exitFailure;
    case FollowEnd::noFan:
        giveBack(smc, strategy, outcome.taken, "no fan could be taken into manual mode");
        return statusOf(false);
    case FollowEnd::lostSensor:
        giveBack(smc, strategy, outcome.taken,
                 joined({"lost the temperature sensor ", sensor.name()}));
        return exitFailure;
    case FollowEnd::lostFan:
        giveBack(
            smc, strategy, outcome.taken,
            joined({"could not take fan ", std::to_string(outcome.fan), " back into manual mode"}));
        return exitFailure;
    case FollowEnd::reclaimed:
        giveBack(smc, strategy, outcome.taken,
                 joined({"the system keeps taking fan ", std::to_string(outcome.fan), " back"}));
        return exitFailure;
    }
    return exitFailure;
}

// follow, until SIGINT, SIGTERM or SIGHUP stops it (or it loses its sensor or a fan); every
// fan then goes back to automatic control.
int followUntilStopped(SMC& smc, const FollowSettings& settings, FanWriteStrategy strategy) {
    const platform::CatchStopSignals stops;
    smc.setInterruptible(true);
    FollowOutcome outcome = follow(smc, settings, strategy);
    smc.setInterruptible(false);
    // Only a run that may have taken fans has them to give back.
    if (platform::caughtStopSignal() != 0 && outcome.end != FollowEnd::noFans &&
        outcome.end != FollowEnd::noSensor) {
        outcome.end = FollowEnd::stopped;
    }
    return endFollowing(smc, outcome, settings.sensor, strategy);
}

// auto. A fan count that cannot be read leaves every fan as it is, which may be manual mode.
int giveBackEveryFan(SMC& smc, FanWriteStrategy strategy) {
    // Over in milliseconds: a stop signal waits until every fan is given back.
    const platform::HoldStopSignals held;
    const HandBack handedBack = handBack(smc, strategy, nullptr);
    if (handedBack.countUnread) {
        platform::printError(
            {"aeridon: could not read the fan count, fans may still be in manual mode"});
        return exitFailure;
    }
    if (handedBack.noFans) {
        return noFans();
    }
    return statusOf(handedBack.anyWritten);
}

} // namespace

int runCommandLine(std::span<const char* const> args, SMC& smc) {
    if (args.empty()) {
        platform::printError({generalUsage});
        return exitUsage;
    }
    const char* command = args[0];
    if (answerOption(command)) {
        return exitSuccess;
    }
    // follow's arguments are checked before the SMC is touched.
    std::optional<FollowSettings> followSettings;
    if (is(command, "follow")) {
        std::string problem;
        followSettings = parseFollowArguments(args.subspan(1), problem);
        if (!followSettings) {
            platform::printError({"aeridon: follow: ", problem});
            platform::printError({followUsage});
            return exitUsage;
        }
    }
    std::optional<ReadOnlyOptions> readOnlyOptions;
    if (is(command, "keys") || is(command, "doctor")) {
        readOnlyOptions = parseReadOnlyOptions(command, args.subspan(1));
        if (!readOnlyOptions) {
            return exitUsage;
        }
    }
    if (!smc.open()) {
        platform::printError({"Cannot open AppleSMC"});
        if (const std::optional<std::string> hint = platform::smcSetupHint()) {
            platform::printError({*hint});
        }
        return exitFailure;
    }
    const std::optional<std::string> lookedUp = lookUpModel();
    const std::string model = modelOrUnknown(lookedUp);
    const StrategyChoice choice = chooseStrategy(model);
    const FanWriteStrategy strategy = choice.strategy;
    if (is(command, "set-percent")) {
        const auto percent = args.size() < 2 ? std::nullopt : parsePercent(args[1]);
        if (!percent) {
            platform::printError({setPercentUsage});
            return exitUsage;
        }
        return setPercentUntilStopped(smc, *percent, strategy);
    }
    if (followSettings) {
        return followUntilStopped(smc, *followSettings, strategy);
    }
    if (is(command, "status")) {
        const bool asJson = args.size() >= 2 && is(args[1], "--json");
        return showStatus(smc, model, strategy, asJson);
    }
    if (is(command, "auto")) {
        return giveBackEveryFan(smc, strategy);
    }
    if (is(command, "keys")) {
        return showKeys(smc, lookedUp, readOnlyOptions->asJson);
    }
    if (is(command, "doctor")) {
        return showDiagnosis(smc, model, choice);
    }
    platform::printError({"Unknown command: ", command});
    return exitUsage;
}

} // namespace aeridon
