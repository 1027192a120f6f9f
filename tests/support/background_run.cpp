/*
 * Forks a child that sends its standard streams to a file and /dev/null and then executes the
 * tool, while the test keeps the pid. The pid stays positive until wait() has reaped the child,
 * and the destructor kills and reaps whatever is left.
 */
#include "support/background_run.h"

#include "support/run_tool.h"
#include "support/temp_dir.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace aeridon::test {

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, std::vector<std::string> env,
                             std::string errors)
    : errors_(std::move(errors)) {
    ToolCommand command(args, std::move(env));
    pid_ = fork();
    if (pid_ == 0) {
        const int error = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(error, STDERR_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDIN_FILENO);
        command.exec();
    }
}

BackgroundRun::~BackgroundRun() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int BackgroundRun::wait() {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs, so polling goes on until it is
    // reaped.
    const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) != 0; });
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // Once reaped, the pid may be reused, so the destructor must not signal it.
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BackgroundRun::standardError() const {
    return readFile(errors_);
}

} // namespace aeridon::test
