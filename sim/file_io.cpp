#include "sim/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aeridon::sim {
namespace {

// How many links finalPath follows before it gives up, as the system does (ELOOP).
constexpr int linkHopLimit = 40;

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting whether the close worked (a write may fail only here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The permission bits the new file gets: those of the file it replaces, or what creating it
// would have given.
mode_t modeFor(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        return status.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

int clearOfStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return moved;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            if (wrote == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::optional<std::string> readTextFile(const std::string& path, std::string& error,
                                        bool* missing) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever. It
    // changes nothing for the regular file read below.
    Descriptor file(
        clearOfStandardStreams(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)));
    if (missing != nullptr) {
        *missing = file.get() < 0 && errno == ENOENT;
    }
    if (file.get() < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // A directory is refused with the system's own reason, the one a read of it gives.
    if (S_ISDIR(status.st_mode)) {
        error = std::strerror(EISDIR);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return std::nullopt;
    }
    const std::string tooLarge = "larger than 16 MiB";
    if (static_cast<std::uintmax_t>(status.st_size) > largestTextFile) {
        error = tooLarge;
        return std::nullopt;
    }
    // The file may grow while it is read, so the limit holds for what is read too.
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > largestTextFile) {
            error = tooLarge;
            return std::nullopt;
        }
    }
}

std::optional<std::string> finalPath(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < linkHopLimit; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
            // Not a link (or none to be read): this is the file. Any other trouble shows when
            // the file itself is used.
            return current;
        }
        const std::string next(target, static_cast<std::size_t>(length));
        current = next.starts_with('/') ? next : directoryOf(current) + next;
    }
    return std::nullopt;
}

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    const std::optional<std::string> final = finalPath(path);
    if (!final) {
        error = std::strerror(ELOOP);
        return false;
    }
    const std::string& target = *final;
    // mkstemp makes a name no one can guess and creates the file exclusively, so a link or file
    // planted beside the target can neither be written through nor be written in our stead.
    std::string temporary = target + ".XXXXXX";
    Descriptor file(clearOfStandardStreams(::mkostemp(temporary.data(), O_CLOEXEC)));
    if (file.get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The new contents reach the disk before the rename makes them the file's: otherwise a
    // crash soon after could leave the renamed file empty.
    const bool written = ::fchmod(file.get(), modeFor(target)) == 0 && writeAll(file.get(), text) &&
                         ::fsync(file.get()) == 0;
    const int writeErrno = errno;
    const bool closed = file.close();
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = std::strerror(!written ? writeErrno : errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<FileLock> FileLock::take(const std::string& path, std::string& error) {
    const int fd = clearOfStandardStreams(
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = std::strerror(errno);
            return std::nullopt;
        }
    }
    return lock;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_); // closing the last descriptor releases the lock
    }
}

} // namespace aeridon::sim
