/*
 * Asks the kernel which path a descriptor has open; pipes and terminals yield none.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/param.h>
#include <sys/stat.h>

namespace aeridon::platform {

std::optional<std::string> openFilePath(int descriptor) {
    struct stat info {};
    // F_GETPATH takes no length, so the buffer must hold MAXPATHLEN bytes.
    char path[MAXPATHLEN];
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(descriptor, F_GETPATH, path) != 0) {
        return std::nullopt;
    }
    return std::string(path);
}

} // namespace aeridon::platform
