// The built tool in a process of its own that the test goes on beside, on the real clock: a run
// of follow that holds fans while other commands meet it, or that the test kills. Every wait here
// is real time, bounded, and fails the test rather than hang it.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace aeridon::test {

// How long a process of the test is given to do what it must before the test fails.
inline constexpr auto backgroundGiveUpAfter = std::chrono::seconds(10);
inline constexpr auto backgroundLookEvery = std::chrono::milliseconds(20);

class BackgroundRun {
  public:
    // Starts the tool with `args` and exactly `env`, its standard error into the file `errors`,
    // its standard output to /dev/null.
    BackgroundRun(const std::vector<std::string>& args, std::vector<std::string> env,
                  std::string errors);
    // Kills it if it still runs.
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for it to end; its exit status, or -1 when a signal ended it or it had to be killed
    // after backgroundGiveUpAfter.
    int wait();
    std::string standardError() const;

  private:
    pid_t pid_ = -1;
    std::string errors_;
};

// Waits until `holds` says so, looking every backgroundLookEvery; false when it did not within
// `within`.
template <typename Holds>
bool eventually(Holds holds, std::chrono::milliseconds within = backgroundGiveUpAfter) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(backgroundLookEvery);
    }
    return true;
}

} // namespace aeridon::test
