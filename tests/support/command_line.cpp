/*
 * Runs the arguments on a fresh SMC, then collects what the Mac's simulator recorded as standard
 * error.
 */
#include "support/command_line.h"

#include "cli/dispatch.h"
#include "smc/smc.h"

namespace aeridon::test {

CommandRun runInProcess(const SimulatedMac& mac, std::vector<const char*> args) {
    SMC smc;
    const int status = runCommandLine(args, smc);
    return {status, standardError(mac.simulator())};
}

} // namespace aeridon::test
