#include "platform/fan_claims.h"

#include "platform/service_host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aeridon::platform {
namespace {

// Where the claims lie on a Mac: /var/run is emptied at every start, as claims should be.
constexpr std::string_view claimFolder = "/var/run/aeridon";
// Readable by anyone, so that set-percent run by a user can see a claim; written by root.
constexpr mode_t claimFolderMode = 0755;
constexpr mode_t claimFileMode = 0644;
// How often a stopped run's claim is looked at while it gives its fans back.
constexpr long claimPollNs = 50'000'000;

std::optional<std::string> claimPath(std::int64_t fan) {
    std::string path(claimFolder);
    path += "/fan";
    path += std::to_string(fan);
    path += ".claim";
    return systemFilePath(path);
}

// The process id a claim file holds, as its text; absent for anything else.
std::optional<pid_t> pidIn(int fd) {
    char text[32] = {};
    const ssize_t read = pread(fd, text, sizeof text - 1, 0);
    if (read <= 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// Makes the claim folder and the folders above it that are missing.
bool makeFolder(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), claimFolderMode) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

} // namespace

bool fanClaimsKept() {
    return systemFilePath(claimFolder).has_value();
}

std::optional<pid_t> fanClaimHolder(std::int64_t fan) {
    const std::optional<std::string> path = claimPath(fan);
    if (!path) {
        return std::nullopt;
    }
    const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<pid_t> holder;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        holder = errno == EWOULDBLOCK ? pidIn(fd) : std::nullopt;
    }
    close(fd);
    return holder;
}

FanClaims::~FanClaims() {
    for (const int fd : files_) {
        close(fd);
    }
}

bool FanClaims::claim(std::int64_t fan, std::optional<pid_t>& holder) {
    holder.reset();
    const std::optional<std::string> path = claimPath(fan);
    if (!path || !makeFolder(path->substr(0, path->rfind('/')))) {
        return true;
    }
    const int fd = open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, claimFileMode);
    if (fd < 0) {
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        holder = held ? pidIn(fd) : std::nullopt;
        close(fd);
        return !held;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // The lock is the claim; the text only names its holder, so a claim stays one without it.
    [[maybe_unused]] const bool named =
        ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) >= 0;
    files_.push_back(fd);
    return true;
}

bool stopClaimHolder(pid_t pid, std::int64_t fan, std::uint64_t timeoutUs) {
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) {
        return false;
    }
    const timespec poll{0, claimPollNs};
    for (std::uint64_t waitedUs = 0;; waitedUs += claimPollNs / 1000) {
        const std::optional<pid_t> holder = fanClaimHolder(fan);
        if (!holder || *holder != pid) {
            return true;
        }
        if (waitedUs >= timeoutUs) {
            return false;
        }
        nanosleep(&poll, nullptr);
    }
}

} // namespace aeridon::platform
