/*
 * Holds both ends of the watchdog: startWatchdog writes the chosen fans as command words, and
 * runWatchdog, in the started process, parses them back. The two must therefore agree on the form
 * of the list. The watchdog then waits, and only if fans were left does it hold stop signals, open
 * the SMC and hand them back.
 */
#include "cli/watchdog.h"

#include "cli/exit_status.h"
#include "cli/fan_arguments.h"
#include "cli/strategy.h"
#include "fans/release_all.h"
#include "platform/output.h"
#include "platform/signals.h"

#include <string>
#include <vector>

namespace aeridon {

std::optional<platform::Watchdog> startWatchdog(const FanSelection& fans) {
    std::vector<std::string> args;
    if (!fans.everyFan()) {
        // Fans 0 and 2 become "0,2"; the comma is added only once the list has something in it.
        std::string list;
        for (const std::uint8_t fan : fans.chosen()) {
            list += list.empty() ? "" : ",";
            list += std::to_string(fan);
        }
        args = {std::string(fanOption), list};
    }
    return platform::Watchdog::start(args);
}

int runWatchdog(std::span<const char* const> args, SMC& smc) {
    // While it waits, a stop signal ends it as it ends any program; the hand-back holds them.
    platform::takeStopSignals();
    std::string problem;
    const std::optional<FanSelection> fans = parseFanOptions(args, problem);
    if (!fans) {
        platform::printError({"aeridon: watchdog: ", problem});
        return exitUsage;
    }
    if (!platform::watchedRunLeftItsFans()) {
        return exitSuccess;
    }
    // Whole, as auto gives the fans back.
    const platform::HoldStopSignals held;
    if (!smc.open()) {
        platform::printError({"Cannot open AppleSMC"});
        return exitFailure;
    }
    // The arguments carry only the fans, so the strategy is worked out afresh. A model that cannot
    // be read becomes "unknown", which matches no named rule and gets direct.
    const FanWriteStrategy strategy = chooseStrategy(modelOrUnknown(lookUpModel())).strategy;
    const HandBack handedBack = handBack(smc, strategy, nullptr, *fans);
    platform::printError({"aeridon: follow ended without giving its fans back; ",
                          handedBack.complete
                              ? "fans returned to automatic control"
                              : "some fans may still be in manual mode: run aeridon auto"});
    return handedBack.complete ? exitSuccess : exitFailure;
}

} // namespace aeridon
