/*
 * Supplies the Mac's side of the service work: root's ids, the tool's link-free path and a
 * captured launchctl run. launchctl starts the child without a shell, gathers both its output
 * streams through one pipe, then reaps it. An absent result means no exit status was obtained; a
 * failure of launchctl itself shows in the status.
 */
#include "platform/service_host.h"
#include "platform/system_root.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace aeridon::platform {
namespace {

// launchctl by its full path: a root process must not run whatever PATH finds first.
constexpr const char* launchctlPath = "/bin/launchctl";

} // namespace

std::optional<std::string> systemRootFolder() {
    return std::string();
}

uid_t systemRootUser() {
    return 0;
}

// wheel
gid_t systemRootGroup() {
    return 0;
}

bool makeRootOwned(int fd) {
    return ::fchown(fd, systemRootUser(), systemRootGroup()) == 0;
}

std::optional<std::string> toolPath() {
    char path[PATH_MAX];
    std::uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0) {
        return std::nullopt;
    }
    // The reported path may still run through links; realpath resolves them.
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

std::optional<CommandOutput> launchctl(std::initializer_list<std::string_view> args) {
    // argv points into these strings, so the vector must be complete before the pointers are
    // taken: growth could move them.
    std::vector<std::string> words{launchctlPath};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, launchctlPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }
    CommandOutput result;
    char buffer[4096];
    // Drained before waitpid, since a child blocked on a full pipe would never exit. End of file
    // comes only after the parent's own writing end is closed too.
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    // Death by signal maps as in a shell: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace aeridon::platform
