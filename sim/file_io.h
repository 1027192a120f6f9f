// Whole-file reads and crash-safe writes for the simulator's machine, state and trace files, and
// the lock that lets two runs share one state file. The simulated tool runs as root as the real
// one does, so none of these may be turned against the files of the machine it runs on: no
// predictable temporary names, no following a planted link, no endless or endlessly large reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace aeridon::sim {

// The most a machine or state file may hold; a real one holds a few kilobytes.
inline constexpr std::size_t largestTextFile = 16 * 1024 * 1024;

// The file's whole contents. Absent with `error` set when it cannot be read: the system's
// reason, or "not a regular file" (a device or a FIFO, which could hang the read or never end)
// or "larger than 16 MiB". A directory is refused with the system's own reason. `missing` tells
// whether the file simply does not exist.
std::optional<std::string> readTextFile(const std::string& path, std::string& error,
                                        bool* missing = nullptr);

// `path` with every symbolic link at its end followed to the file it finally names, which need
// not exist yet. Relative links count from the link's own directory. Absent for a loop of links
// (or a chain too long to follow).
std::optional<std::string> finalPath(const std::string& path);

// Writes `text` to a fresh temporary file beside the file `path` finally names, then renames it
// over that file, so that a reader sees either the old contents or the new, never a torn file.
// A link at `path` keeps pointing at the new contents.
bool replaceFile(const std::string& path, const std::string& text, std::string& error);

// `fd` moved to a descriptor above standard input, output and error, which a run started with
// one of them closed would otherwise hand out: messages to standard error would then land in
// the file. -1 stays -1.
int clearOfStandardStreams(int fd);

// Writes all of `text` to `fd`, going on after a signal. False, with errno set, when it cannot.
bool writeAll(int fd, const std::string& text);

// An exclusive advisory lock (flock) on the file at `path`, created if it is missing, held until
// the object is destroyed. Every holder of one path waits for the others.
class FileLock {
  public:
    // Waits for the lock. Absent, with `error` set, when the file cannot be opened; a link at
    // `path` is never followed.
    static std::optional<FileLock> take(const std::string& path, std::string& error);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace aeridon::sim
