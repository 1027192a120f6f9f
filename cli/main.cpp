#include "cli/dispatch.h"
#include "platform/signals.h"

#include <cstdlib>
#include <span>

int main(int argc, char** argv) {
    // The connection stays open until the process ends: exit() does not unwind this frame, so
    // the SMC is never torn down and no close request is made.
    aeridon::SMC smc;
    aeridon::platform::ignoreBrokenPipes();
    const auto args = std::span<const char* const>(argv, static_cast<std::size_t>(argc));
    std::exit(aeridon::runCommandLine(args.empty() ? args : args.subspan(1), smc));
}
