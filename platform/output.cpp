#include "platform/output.h"

#include "platform/log_file.h"
#include "platform/signals.h"
#include "platform/wall_clock.h"
#include "platform/write_line.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aeridon::platform {
namespace {

// Only a pipe or a socket has a reader at the other end that can stop reading and leave a write
// waiting for ever; a file or a terminal takes the line, or fails.
bool feedsAReader(int descriptor) {
    struct stat info {};
    return fstat(descriptor, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// Asks without waiting. A pipe reports room only when a write of PIPE_BUF bytes would not wait,
// and a message line is shorter than that.
bool hasRoom(int descriptor) {
    pollfd watched{descriptor, POLLOUT, 0};
    int ready = 0;
    while ((ready = poll(&watched, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 1 && (watched.revents & POLLOUT) != 0;
}

// What stdio did for the unbuffered standard error: after a short write the rest, after an error
// nothing more. An interrupted write is not tried again, nor the rest after a stop signal cut a
// write short, so that a stop signal is not held up behind a reader that is not taking output.
bool writeWaiting(int descriptor, std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = write(descriptor, line.data(), line.size());
        if (written <= 0) {
            return false;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
        if (!line.empty() && caughtStopSignal() != 0) {
            return false;
        }
    }
    return true;
}

// Writes a line that must not hold the run up: waiting on a file or a terminal, dropped when a
// pipe or a socket has no room for it.
bool writeUnlessFull(std::FILE* stream, int descriptor, std::string_view line) {
    // Should anything ever sit in the stream's stdio buffer, it goes out before this line does,
    // not after it.
    std::fflush(stream);
    if (!feedsAReader(descriptor)) {
        return writeWaiting(descriptor, line);
    }
    if (!hasRoom(descriptor)) {
        return false;
    }
    // One write, so that the line arrives whole or not at all; a pipe that another writer filled
    // since the poll can still make it wait, as every write did before.
    return write(descriptor, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// Set while a TimestampedMessages lives.
bool stampingMessages = false;

} // namespace

std::string joinLine(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view part : parts) {
        line += part;
    }
    line += '\n';
    return line;
}

TimestampedMessages::TimestampedMessages() {
    stampingMessages = true;
}

TimestampedMessages::~TimestampedMessages() {
    stampingMessages = false;
}

std::string messageLine(std::initializer_list<std::string_view> parts) {
    std::string line = joinLine(parts);
    if (stampingMessages) {
        line.insert(0, timestampText(wallClockNow()) + ' ');
    }
    return line;
}

bool writeMessageLine(std::string_view line) {
    // The log's name as it was at the first message: what a rotation gives to the new file.
    static const std::optional<std::string> logPath = openFilePath(STDERR_FILENO);
    if (logPath) {
        reopenIfRotated(STDERR_FILENO, *logPath);
    }
    return writeUnlessFull(stderr, STDERR_FILENO, line);
}

bool writeRecordLine(std::string_view line) {
    return writeUnlessFull(stdout, STDOUT_FILENO, line);
}

bool writeDocumentLine(const std::string& line) {
    // Straight to the descriptor rather than through stdio, which after a write that a stop
    // signal interrupted would write its buffer again at the next flush, and wait on a reader
    // that takes nothing: status --watch would never see its signal.
    // Nor is another line written once a stop signal came: it would wait on that reader too.
    std::fflush(stdout);
    return caughtStopSignal() == 0 && writeWaiting(STDOUT_FILENO, line);
}

} // namespace aeridon::platform
