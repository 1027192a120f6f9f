#include "cli/dispatch.h"

#include "cli/percent.h"
#include "cli/strategy.h"
#include "fans/release_all.h"
#include "fans/set_all.h"
#include "platform/output.h"
#include "platform/signals.h"
#include "platform/user.h"

#include <cstring>

namespace aeridon {
namespace {

constexpr std::string_view generalUsage = "Usage: Aeridon set-percent <0-100> | auto";
constexpr std::string_view setPercentUsage = "Usage: Aeridon set-percent <0-100>";

// The status of a fan command. On a Mac the SMC turns down writes from anyone but root, so a
// failure without root says how to run it.
int statusOf(bool succeeded) {
    if (!succeeded && !platform::runsAsRoot()) {
        platform::printError({"aeridon: changing fan settings needs root: run it with sudo"});
    }
    return succeeded ? exitSuccess : exitFailure;
}

// set-percent, stopped at once by SIGINT, SIGTERM or SIGHUP: the fans then go back to automatic
// control exactly as "auto" gives them back, and the status tells which signal it was.
int setPercentUntilStopped(SMC& smc, double percent, FanWriteStrategy strategy) {
    const platform::CatchStopSignals stops;
    smc.setInterruptible(true);
    const bool succeeded = setAllPercent(smc, percent, strategy);
    smc.setInterruptible(false);
    if (const int signal = platform::caughtStopSignal()) {
        releaseAll(smc, strategy);
        platform::printError({"aeridon: interrupted, fans returned to automatic control"});
        return exitSignalBase + signal;
    }
    return statusOf(succeeded);
}

} // namespace

int runCommandLine(std::span<const char* const> args, SMC& smc) {
    if (args.empty()) {
        platform::printError({generalUsage});
        return exitUsage;
    }
    const char* command = args[0];
    if (!smc.open()) {
        platform::printError({"Cannot open AppleSMC"});
        return exitFailure;
    }
    const FanWriteStrategy strategy = chooseFanWriteStrategy();
    if (std::strcmp(command, "set-percent") == 0) {
        const auto percent = args.size() < 2 ? std::nullopt : parsePercent(args[1]);
        if (!percent) {
            platform::printError({setPercentUsage});
            return exitUsage;
        }
        return setPercentUntilStopped(smc, *percent, strategy);
    }
    if (std::strcmp(command, "auto") == 0) {
        // Over in milliseconds: a stop signal waits until every fan is given back.
        const platform::HoldStopSignals held;
        return statusOf(releaseAll(smc, strategy));
    }
    platform::printError({"Unknown command: ", command});
    return exitUsage;
}

} // namespace aeridon
