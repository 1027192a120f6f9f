// follow's watchdog: a process of the run's own that gives the fans back when the run ends
// without doing so (killed, crashed). It is this program again, started under the name
// watchdogProgramName with its standard input the reading end of a pipe whose writing end the
// run alone holds: the pipe closes when the run's process ends, however it ends. A run that gave
// its fans back writes one byte first, and the watchdog ends without a request. The watchdog
// opens its own connection once the run is gone: on a Mac a forked process may not go on using
// the parent's IOKit, so it is started afresh with exec. The pipe handling is POSIX, shared by the
// Mac and the simulated platform; where the program file is, and whether a watchdog may be
// started at all, is the platform's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace aeridon::platform {

// The name the watchdog runs under, which main() tells it by.
inline constexpr std::string_view watchdogProgramName = "aeridon-watchdog";

// Whether this process may start a watchdog: the tool itself, on a Mac or on its simulated Mac
// (which lives in files that another process can open); never the tests and fuzzers, whose
// simulated Mac lives in their own memory.
bool watchdogCanRun();

// This program's own file, resolved, to start again; absent when it cannot be found.
std::optional<std::string> ownProgramFile();

class Watchdog {
  public:
    // Starts a watchdog with `args` after its name, in a session of its own, so that neither a
    // terminal's signals nor a service manager's stop of this run's process group reach it.
    // Absent where none can run (watchdogCanRun) or it could not be started.
    static std::optional<Watchdog> start(const std::vector<std::string>& args);

    Watchdog(Watchdog&& other) noexcept;
    Watchdog& operator=(Watchdog&&) = delete;
    // The run is over and gave its fans back as well as it could: the watchdog is told so, ends
    // without a request, and is waited for.
    ~Watchdog();

  private:
    Watchdog(pid_t pid, int writer) : pid_(pid), writer_(writer) {}
    pid_t pid_ = -1;
    int writer_ = -1;
};

// In the watchdog: waits until the run that started it ends. True when it ended without telling
// the watchdog (its pipe closed with nothing written), so that its fans are for the watchdog to
// give back; false when it said it gave them back itself.
bool watchedRunLeftItsFans();

} // namespace aeridon::platform
