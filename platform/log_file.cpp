/*
 * Moves an open descriptor to the file now at a path once device or inode differs.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aeridon::platform {

bool reopenIfRotated(int descriptor, const std::string& path) {
    struct stat open {};
    struct stat named {};
    if (::fstat(descriptor, &open) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        !S_ISREG(named.st_mode) || (open.st_dev == named.st_dev && open.st_ino == named.st_ino)) {
        return false;
    }
    const int fresh = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fresh < 0) {
        return false;
    }
    // dup2 swaps the file under the same descriptor number, so code that writes to that number
    // needs no change.
    const bool moved = ::dup2(fresh, descriptor) == descriptor;
    ::close(fresh);
    return moved;
}

} // namespace aeridon::platform
