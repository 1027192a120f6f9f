#include "cli/status_command.h"

#include "cli/exit_status.h"
#include "cli/fan_run.h"
#include "cli/status_arguments.h"
#include "cli/status_report.h"
#include "fans/status.h"
#include "platform/output.h"
#include "platform/pause.h"
#include "platform/terminal.h"
#include "platform/wall_clock.h"

#include <string_view>

namespace aeridon {
namespace {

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

// status: read-only, so it needs no root. Shows what could be read even when the fan count could
// not, and then fails.
int showStatus(Session& session, bool asJson, const FanSelection& fans) {
    const Status status = readStatus(session.smc, session.model, session.strategy(), fans);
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

// status --watch: the status again and again, `intervalUs` apart, until SIGINT, SIGTERM or
// SIGHUP ends it with success and no line of its own; a reading that a stop signal cut short is
// not shown. A view that standard output cannot take ends it too, with success: its reader has
// gone (`| head -3`), and with SIGPIPE ignored nothing else would ever end the watch. A reading
// without the fan count is shown, and then ends the watch with a failure.
int watchStatus(Session& session, bool asJson, std::uint32_t intervalUs, const FanSelection& fans) {
    const StopOnSignal stops(session.smc);
    const bool onTerminal = platform::outputIsTerminal();
    StatusWatch watch(session.smc, session.model, session.strategy(), fans);
    for (bool first = true; platform::caughtStopSignal() == 0; first = false) {
        const std::string time = platform::timestampText(platform::wallClockNow());
        const Status status = watch.read();
        if (platform::caughtStopSignal() != 0) {
            break;
        }
        const bool shown = showWatched(status, time, asJson, onTerminal, first);
        if (!status.fanCount) {
            platform::printError({"aeridon: the SMC reports no fan count"});
            return exitFailure;
        }
        if (!shown) {
            break;
        }
        platform::pause(intervalUs);
    }
    return exitSuccess;
}

// status, of every fan or of the chosen ones. Chosen fans go by the fan count as every command of
// chosen fans does: it is read first, and when it cannot be read or lacks a chosen fan, the line
// that says so ends the run before anything is shown.
int runStatus(Session& session, const StatusOptions& options) {
    if (!options.fans.everyFan() &&
        !chosenFansFound(session.smc, options.fans, countFans(session.smc, options.fans))) {
        return exitFailure;
    }
    if (options.watchIntervalUs) {
        return watchStatus(session, options.asJson, *options.watchIntervalUs, options.fans);
    }
    return showStatus(session, options.asJson, options.fans);
}

} // namespace

constinit const Command statusCommand{
    .name = "status",
    .summary = "show the fans and the temperature sensors, or with --watch again and again until "
               "stopped; writes nothing",
    .options = statusOptionList,
    .parse = &parseStep<StatusOptions, parseStatusArguments, runStatus>,
};

} // namespace aeridon
