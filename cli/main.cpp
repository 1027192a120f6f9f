#include "cli/dispatch.h"
#include "cli/watchdog.h"
#include "platform/signals.h"

#include <cstdlib>
#include <span>
#include <string_view>

int main(int argc, char** argv) {
    // The connection stays open until the process ends: exit() does not unwind this frame, so
    // the SMC is never torn down and no close request is made.
    aeridon::SMC smc;
    aeridon::platform::holdStopSignalsFromTheStart();
    aeridon::platform::ignoreBrokenPipes();
    const auto args = std::span<const char* const>(argv, static_cast<std::size_t>(argc));
    const auto words = args.empty() ? args : args.subspan(1);
    // follow starts its watchdog as this program under another name, which no command line can
    // give.
    const std::string_view name = args.empty() ? "" : args[0];
    if (name == aeridon::platform::watchdogProgramName) {
        std::exit(aeridon::runWatchdog(words, smc));
    }
    std::exit(aeridon::runCommandLine(words, smc));
}
