/*
 * Finds the running program's own file through Linux's /proc link, so that a caller can start it
 * again.
 */
#include "platform/watchdog.h"

#include <climits>
#include <unistd.h>

namespace aeridon::platform {

std::optional<std::string> ownProgramFile() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    return std::string(path, static_cast<std::size_t>(length));
}

} // namespace aeridon::platform
