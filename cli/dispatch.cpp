#include "cli/dispatch.h"

#include "cli/doctor_report.h"
#include "cli/fan_arguments.h"
#include "cli/follow_arguments.h"
#include "cli/follow_record.h"
#include "cli/keys_report.h"
#include "cli/percent.h"
#include "cli/status_arguments.h"
#include "cli/status_report.h"
#include "cli/strategy.h"
#include "fans/diagnosis.h"
#include "fans/fan_selection.h"
#include "fans/follow.h"
#include "fans/key_list.h"
#include "fans/release_all.h"
#include "fans/set_all.h"
#include "fans/status.h"
#include "fans/text.h"
#include "platform/output.h"
#include "platform/pause.h"
#include "platform/setup_hint.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/user.h"
#include "platform/wall_clock.h"

#include <cstdint>
#include <cstring>
#include <optional>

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
    "  set-percent <0-100> [--fan <list>]",
    "                       take every fan into manual mode at that share of the way from its",
    "                       minimum to its maximum speed",
    "  set-rpm <rpm> [--fan <list>]",
    "                       take every fan into manual mode at that speed, held within the",
    "                       fan's own range",
    "  auto [--fan <list>]  give every fan back to the system's automatic control",
    "  status [--json] [--watch [<seconds>]]",
    "                       show the fans and the temperature sensors; writes nothing; with",
    "                       --watch, again every <seconds> (0.5 to 60, 2 when not given)",
    "                       until stopped",
    "  keys [--json]        list every key the SMC lists, with its type, size and value; with",
    "                       --json, as a machine file for the simulator; writes nothing",
    "  doctor               say what Aeridon finds on this Mac and whether it can control",
    "                       each fan; writes nothing",
    "  follow <curve> [--sensor <key|cpu|gpu|hottest>] [--interval <seconds>]",
    "         [--hysteresis <degrees>] [--auto-below <degrees>] [--fan <list>]",
    "         [--timestamps] [--json]",
    "                       keep every fan at the share of its range that the curve gives for",
    "                       the temperature, such as 50:0,70:40,85:100 (degrees:percent), and",
    "                       below --auto-below leave them to the system; runs until stopped,",
    "                       then gives the fans back; --timestamps starts every line with the",
    "                       local time, --json writes a JSON record of every interval and",
    "                       event to standard output",
    "  --fan <list>         only the fans listed, by the numbers status shows, such as 0 or",
    "                       0,1; the others are left as they are",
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

// On a terminal each view of status --watch replaces the last: the cursor goes home and the
// screen is cleared (the ANSI CUP and ED 2 sequences, which every terminal of a Mac knows), so the
// view is drawn from the top of an empty screen instead of scrolling.
constexpr std::string_view clearScreen = "\x1b[H\x1b[2J";

// One view of status --watch, read at `time`. JSON: the status document with its time, one line.
// Text on a terminal: the screen cleared, then the time and the status text. Text elsewhere: the
// time and the status text, after a blank line but for the first view. False when standard
// output took none of it or not all of it.
bool showWatched(const Status& status, const std::string& time, bool asJson, bool onTerminal,
                 bool first) {
    if (asJson) {
        return platform::printOutput({statusJson(status, time)});
    }
    bool written = true;
    if (onTerminal) {
        written = platform::printOutput({clearScreen, time});
    } else {
        if (!first) {
            written = platform::printOutput({""});
        }
        written = platform::printOutput({time}) && written;
    }
    for (const std::string& line : statusText(status)) {
        written = platform::printOutput({line}) && written;
    }
    return written;
}

// status --watch: the status again and again, `intervalUs` apart, until SIGINT, SIGTERM or
// SIGHUP ends it with success and no line of its own; a reading that a stop signal cut short is
// not shown. A view that standard output cannot take ends it too, with success: its reader has
// gone (`| head -3`), and with SIGPIPE ignored nothing else would ever end the watch. A reading
// without the fan count is shown, and then ends the watch with a failure.
int watchStatus(SMC& smc, const std::string& model, FanWriteStrategy strategy, bool asJson,
                std::uint32_t intervalUs) {
    const platform::CatchStopSignals stops;
    smc.setInterruptible(true);
    const bool onTerminal = platform::outputIsTerminal();
    StatusWatch watch(smc, model, strategy);
    for (bool first = true; platform::caughtStopSignal() == 0; first = false) {
        const std::string time = platform::timestampText(platform::wallClockNow());
        const Status status = watch.read();
        if (platform::caughtStopSignal() != 0) {
            break;
        }
        const bool shown = showWatched(status, time, asJson, onTerminal, first);
        if (!status.fanCount) {
            platform::printError({"aeridon: the SMC reports no fan count"});
            smc.setInterruptible(false);
            return exitFailure;
        }
        if (!shown) {
            break;
        }
        platform::pause(intervalUs);
    }
    smc.setInterruptible(false);
    return exitSuccess;
}

// A usage error found before the SMC is opened: what is wrong, then the command's usage line.
int usageError(std::string_view command, std::string_view problem, std::string_view usage) {
    platform::printError({"aeridon: ", command, ": ", problem});
    platform::printError({usage});
    return exitUsage;
}

// Whether the fan count lets a run of the chosen fans (every fan, without --fan) go on; when not,
// the line that says why, and nothing may be written. A Mac without fans is said to have none
// (with --fan, the chosen fan it lacks is named instead). A run of every fan goes on without a
// count, as it always has; a run of chosen fans ends, since it cannot tell that it has them. A
// count that a stop signal kept from being read is the stop's business, not a fault.
//
// The caller then ends with status 1, without the root hint: neither a fault nor root has
// anything to do with it. Not a status of its own either: launchd's KeepAlive rules tell a
// success from a failure but one failing status from no other, so it would not keep the service
// from being started again on a Mac without fans.
bool chosenFansFound(SMC& smc, const FanSelection& selection, const FanCount& counted) {
    if (!counted.count) {
        if (selection.everyFan() || smc.interrupted()) {
            return true;
        }
        platform::printError({"aeridon: could not read the fan count"});
        return false;
    }
    if (selection.everyFan() && *counted.count == 0) {
        platform::printError({"aeridon: this Mac has no fans"});
        return false;
    }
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
            usageError(command, problem, keys ? keysUsage : doctorUsage);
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

// Gives the run's fans (every fan, or the chosen ones) back after a run that took fans, and
// closes the run with `cause`: followed by "fans returned to automatic control" only when every
// one of them was given back (HandBack::complete: under the unlock, "Ftst" locked again, or rightly
// left open for a fan outside the choice), and otherwise by what to do about it, after the lines
// that name what stayed. True when every one of them was given back.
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

// set-percent and set-rpm, stopped at once by SIGINT, SIGTERM or SIGHUP: the fans then go back
// to automatic control as "auto" (with the same choice of fans) gives them back, and the status
// tells which signal it was. The fan count is read first, and a chosen fan that it lacks ends the
// run before anything is written.
int setUntilStopped(SMC& smc, FanTarget target, FanWriteStrategy strategy,
                    const FanSelection& selection) {
    const platform::CatchStopSignals stops;
    smc.setInterruptible(true);
    const FanCount counted = countFans(smc, selection);
    if (!chosenFansFound(smc, selection, counted)) {
        smc.setInterruptible(false);
        return exitFailure;
    }
    const TakenFans taken = takeFans(smc, counted.count, selection, target, strategy);
    smc.setInterruptible(false);
    if (const int signal = platform::caughtStopSignal()) {
        return giveBack(smc, strategy, taken, selection, "interrupted") ? exitSignalBase + signal
                                                                        : exitFailure;
    }
    return statusOf(!taken.fans.empty());
}

// Gives every fan back after `follow` ended, and says why it ended. A stop signal is the way a
// user or the service manager ends it, so that is a success, once every fan is back. `returned`
// becomes whether every fan was given back, for the ends that give them back.
int endFollowing(SMC& smc, const FollowOutcome& outcome, const FollowSettings& settings,
                 FanWriteStrategy strategy, std::optional<bool>& returned) {
    const SensorChoice& sensor = settings.sensor;
    const auto closeWith = [&](std::string_view cause) {
        returned = giveBack(smc, strategy, outcome.taken, settings.fans, cause);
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
        return statusOf(false);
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
int followUntilStopped(SMC& smc, const FollowArguments& arguments, FanWriteStrategy strategy) {
    const FollowSettings& settings = arguments.settings;
    const platform::CatchStopSignals stops;
    smc.setInterruptible(true);
    const FanCount counted = countFans(smc, settings.fans);
    if (!chosenFansFound(smc, settings.fans, counted)) {
        smc.setInterruptible(false);
        return exitFailure;
    }
    std::optional<FollowRecorder> recorder;
    if (arguments.json) {
        recorder.emplace();
    }
    FollowOutcome outcome =
        follow(smc, settings, strategy, counted.count, recorder ? &*recorder : nullptr);
    smc.setInterruptible(false);
    // Only a run that may have taken fans has them to give back.
    if (platform::caughtStopSignal() != 0 && outcome.end != FollowEnd::noSensor) {
        outcome.end = FollowEnd::stopped;
    }
    std::optional<bool> returned;
    const int status = endFollowing(smc, outcome, settings, strategy, returned);
    if (recorder) {
        recorder->end(outcome, status, returned);
    }
    return status;
}

// auto, of every fan or of the chosen ones. A fan count that cannot be read leaves every fan as it
// is, which may be manual mode; a Mac without fans, or a chosen fan that the count lacks, leaves
// every fan alone.
int giveBackFans(SMC& smc, FanWriteStrategy strategy, const FanSelection& selection) {
    // Over in milliseconds: a stop signal waits until every fan is given back.
    const platform::HoldStopSignals held;
    const HandBack handedBack = handBack(smc, strategy, nullptr, selection);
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
    // The arguments of follow and set-rpm, and --fan, are checked before the SMC is touched.
    // set-percent's value keeps its own place, after the SMC is opened; the words after it, and
    // after auto, are ignored but for --fan.
    std::optional<FollowArguments> followArguments;
    // Lives to the end of the run: every line after the arguments is stamped.
    std::optional<platform::TimestampedMessages> stamped;
    std::optional<SetRpmArguments> setRpm;
    FanSelection selection;
    std::string problem;
    if (is(command, "follow")) {
        followArguments = parseFollowArguments(args.subspan(1), problem);
        if (!followArguments) {
            return usageError(command, problem, followUsage);
        }
        if (followArguments->timestamps) {
            stamped.emplace();
        }
    } else if (is(command, "set-rpm")) {
        setRpm = parseSetRpmArguments(args.subspan(1), problem);
        if (!setRpm) {
            return usageError(command, problem, setRpmUsage);
        }
    } else if (is(command, "set-percent") || is(command, "auto")) {
        const bool setting = is(command, "set-percent");
        const std::size_t ignoredFrom = setting ? std::min<std::size_t>(2, args.size()) : 1;
        const std::optional<FanSelection> chosen = fanOptionIn(args.subspan(ignoredFrom), problem);
        if (!chosen) {
            return usageError(command, problem, setting ? setPercentFanUsage : autoUsage);
        }
        selection = *chosen;
    }
    std::optional<StatusOptions> statusOptions;
    if (is(command, "status")) {
        statusOptions = parseStatusArguments(args.subspan(1), problem);
        if (!statusOptions) {
            return usageError(command, problem, statusUsage);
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
        return setUntilStopped(smc, FanTarget::percent(*percent), strategy, selection);
    }
    if (setRpm) {
        return setUntilStopped(smc, FanTarget::rpm(setRpm->rpm), strategy, setRpm->fans);
    }
    if (followArguments) {
        return followUntilStopped(smc, *followArguments, strategy);
    }
    if (statusOptions) {
        if (statusOptions->watchIntervalUs) {
            return watchStatus(smc, model, strategy, statusOptions->asJson,
                               *statusOptions->watchIntervalUs);
        }
        return showStatus(smc, model, strategy, statusOptions->asJson);
    }
    if (is(command, "auto")) {
        return giveBackFans(smc, strategy, selection);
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
