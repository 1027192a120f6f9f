#include "cli/dispatch.h"

#include "cli/percent.h"
#include "cli/strategy.h"
#include "fans/release_all.h"
#include "fans/set_all.h"
#include "platform/output.h"

#include <cstring>

namespace aeridon {
namespace {

constexpr std::string_view generalUsage = "Usage: Aeridon set-percent <0-100> | auto";
constexpr std::string_view setPercentUsage = "Usage: Aeridon set-percent <0-100>";

int statusOf(bool succeeded) {
    return succeeded ? exitSuccess : exitFailure;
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
        return statusOf(setAllPercent(smc, *percent, strategy));
    }
    if (std::strcmp(command, "auto") == 0) {
        return statusOf(releaseAll(smc, strategy));
    }
    platform::printError({"Unknown command: ", command});
    return exitUsage;
}

} // namespace aeridon
