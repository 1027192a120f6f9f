/*
 * Runs the tool as a child process and gathers its two output streams and exit status. ToolCommand
 * builds the argument and environment arrays before the fork, leaving the child only to redirect
 * its output and exec. The parent drains both pipes until they end, then waits for the child.
 */
#include "support/run_tool.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace aeridon::test {
namespace {

// The result points into `texts`, so it holds only while those strings are neither moved nor
// changed. execve needs the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

ToolCommand::ToolCommand(const std::vector<std::string>& args, std::vector<std::string> env)
    : argv_{toolPath()}, env_(std::move(env)) {
    argv_.insert(argv_.end(), args.begin(), args.end());
    // Taken after the insert, which may move the strings.
    argvPointers_ = pointers(argv_);
    envPointers_ = pointers(env_);
}

void ToolCommand::exec() {
    execve(argvPointers_[0], argvPointers_.data(), envPointers_.data());
    // Reached only if execve fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process.
    _exit(127);
}

ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    ToolCommand command(args, env);

    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        close(out[1]);
        close(err[1]);
        command.exec();
    }
    // While the parent held a write end open, read would never report the end of the stream.
    close(out[1]);
    close(err[1]);

    ToolRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.standardOutput, &run.standardError};
    int open = 2;
    while (open > 0) {
        // Waiting on both pipes keeps the child from blocking on a full one while the other is
        // being read.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string toolPath() {
    return AERIDON_BINARY;
}

std::string sourcePath(const std::string& relative) {
    return std::string(AERIDON_SOURCE_DIR) + "/" + relative;
}

} // namespace aeridon::test
