#include "platform/log_file.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace aeridon::platform {

// Linux names an open file's path in /proc, where macOS answers fcntl(F_GETPATH).
std::optional<std::string> openFilePath(int descriptor) {
    struct stat info {};
    char path[PATH_MAX];
    std::string link = "/proc/self/fd/";
    link += std::to_string(descriptor);
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0 || path[0] != '/') {
        return std::nullopt;
    }
    return std::string(path, static_cast<std::size_t>(length));
}

} // namespace aeridon::platform
