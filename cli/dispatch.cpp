#include "cli/dispatch.h"

#include "cli/percent.h"
#include "cli/strategy.h"
#include "fans/release_all.h"
#include "fans/set_all.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace aeridon {
namespace {

constexpr const char* generalUsage = "Usage: Aeridon set-percent <0-100> | auto\n";
constexpr const char* setPercentUsage = "Usage: Aeridon set-percent <0-100>\n";

int statusOf(bool succeeded) {
    return succeeded ? exitSuccess : exitFailure;
}

} // namespace

int runCommandLine(std::span<const char* const> args, SMC& smc) {
    if (args.empty()) {
        std::fputs(generalUsage, stderr);
        return exitUsage;
    }
    const char* command = args[0];
    if (!smc.open()) {
        std::fputs("Cannot open AppleSMC\n", stderr);
        return exitFailure;
    }
    const FanWriteStrategy strategy = chooseFanWriteStrategy();
    if (std::strcmp(command, "set-percent") == 0) {
        const auto percent = args.size() < 2 ? std::nullopt : parsePercent(args[1]);
        if (!percent) {
            std::fputs(setPercentUsage, stderr);
            return exitUsage;
        }
        return statusOf(setAllPercent(smc, *percent, strategy));
    }
    if (std::strcmp(command, "auto") == 0) {
        return statusOf(releaseAll(smc, strategy));
    }
    std::fputs(("Unknown command: " + std::string(command) + "\n").c_str(), stderr);
    return exitUsage;
}

} // namespace aeridon
