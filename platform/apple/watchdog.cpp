/*
 * Reports the watchdog as runnable and takes the program file from toolPath.
 */
#include "platform/watchdog.h"
#include "platform/service_host.h"

namespace aeridon::platform {

bool watchdogCanRun() {
    return true;
}

std::optional<std::string> ownProgramFile() {
    return toolPath();
}

} // namespace aeridon::platform
