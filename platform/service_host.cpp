#include "platform/service_host.h"

#include "platform/system_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace aeridon::platform {
namespace {

// Read, and written by root alone: what launchd and newsyslog ask of their files.
constexpr mode_t systemFileMode = 0644;

// The name of user `uid`, or "uid <n>" when the system has none.
std::string userName(uid_t uid) {
    const passwd* user = getpwuid(uid);
    if (user != nullptr) {
        return user->pw_name;
    }
    std::string text = "uid ";
    text += std::to_string(uid);
    return text;
}

std::string groupName(gid_t gid) {
    const group* found = getgrgid(gid);
    return found ? std::string(found->gr_name) : std::to_string(gid);
}

// Who other than root may change the file or folder that `info` describes; absent: no one.
std::optional<std::string> otherWriter(const struct stat& info) {
    if (info.st_uid != systemRootUser()) {
        return userName(info.st_uid);
    }
    // In a sticky folder only an entry's owner may rename or remove it: root's stay root's.
    if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
        return std::nullopt;
    }
    if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != systemRootGroup()) {
        std::string text = "the group ";
        text += groupName(info.st_gid);
        return text;
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        return std::string("everyone");
    }
    return std::nullopt;
}

bool writeWhole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::optional<std::string> systemFilePath(std::string_view path) {
    const std::optional<std::string> root = systemRootFolder();
    if (!root) {
        return std::nullopt;
    }
    return *root + std::string(path);
}

std::optional<ChangedBy> changeableByOthers(std::string_view path) {
    const std::optional<std::string> root = systemRootFolder();
    if (!root || !path.starts_with('/')) {
        return ChangedBy{std::string(path), "", "not a path on the Mac"};
    }
    // From "/" down to the file itself, each as lstat sees it: a link is not followed, and one
    // whose owner is not root counts as that owner's.
    std::vector<std::string_view> steps{"/"};
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        steps.push_back(path.substr(0, slash));
    }
    if (path.size() > 1) {
        steps.push_back(path);
    }
    for (const std::string_view step : steps) {
        const std::string onDisk = *root + std::string(step);
        struct stat info {};
        if (::lstat(onDisk.c_str(), &info) != 0) {
            return ChangedBy{std::string(step), "", std::strerror(errno)};
        }
        if (std::optional<std::string> who = otherWriter(info)) {
            return ChangedBy{std::string(step), std::move(*who), ""};
        }
    }
    return std::nullopt;
}

bool writeSystemFile(std::string_view path, std::string_view text) {
    const std::optional<std::string> target = systemFilePath(path);
    if (!target) {
        return false;
    }
    // A file of the same name as the new one is left from a write that was cut short: it is
    // removed, never written through, since it could be a link that someone put there.
    const std::string fresh = *target + ".aeridon-new";
    ::unlink(fresh.c_str());
    const int fd =
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, systemFileMode);
    if (fd < 0) {
        return false;
    }
    const bool written = makeRootOwned(fd) && ::fchmod(fd, systemFileMode) == 0 &&
                         writeWhole(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(fresh.c_str(), target->c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

bool removeSystemFile(std::string_view path) {
    const std::optional<std::string> target = systemFilePath(path);
    return target && (::unlink(target->c_str()) == 0 || errno == ENOENT);
}

std::optional<std::string> readSystemFile(std::string_view path, std::size_t lastBytes) {
    const std::optional<std::string> source = systemFilePath(path);
    if (!source) {
        return std::nullopt;
    }
    const int fd = ::open(source->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > lastBytes) {
        ::lseek(fd, -static_cast<off_t>(lastBytes), SEEK_END);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ::close(fd);
            return got == 0 ? std::optional<std::string>(std::move(text)) : std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace aeridon::platform
