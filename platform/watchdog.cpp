#include "platform/watchdog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace aeridon::platform {
namespace {

// What the run writes when it gave its fans back itself.
constexpr char dismissed = 'd';

} // namespace

std::optional<Watchdog> Watchdog::start(const std::vector<std::string>& args) {
    const std::optional<std::string> program = watchdogCanRun() ? ownProgramFile() : std::nullopt;
    if (!program) {
        return std::nullopt;
    }
    // Everything the child needs is made before the fork: it only execs.
    std::vector<std::string> words{std::string(watchdogProgramName)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int ends[2];
    if (pipe(ends) != 0) {
        return std::nullopt;
    }
    // Nothing else this run starts may hold the pipe open after it ends.
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        setsid();
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        close(ends[1]);
        execv(program->c_str(), argv.data());
        _exit(127);
    }
    close(ends[0]);
    return Watchdog(pid, ends[1]);
}

Watchdog::Watchdog(Watchdog&& other) noexcept : pid_(other.pid_), writer_(other.writer_) {
    other.pid_ = -1;
    other.writer_ = -1;
}

Watchdog::~Watchdog() {
    if (writer_ < 0) {
        return;
    }
    // A watchdog that is gone already makes this fail, which changes nothing: SIGPIPE is ignored.
    [[maybe_unused]] const ssize_t written = write(writer_, &dismissed, 1);
    close(writer_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool watchedRunLeftItsFans() {
    char byte = 0;
    for (;;) {
        const ssize_t read = ::read(STDIN_FILENO, &byte, 1);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        return read == 0;
    }
}

} // namespace aeridon::platform
