// The system's service manager as the simulated Mac runs it, reached through launchctl: the jobs
// loaded into the system domain, kept in a folder under the Mac's root folder so that one run of
// the tool sees what the one before it loaded. It loads and unloads jobs and describes them as
// launchctl does, in the words and exit statuses the tool reads; it starts no process: a loaded
// job counts as running under a pid of its own.
#pragma once

#include <string>
#include <vector>

namespace aeridon::sim {

// What one launchctl call printed and how it exited.
struct LaunchctlAnswer {
    int status = 0;
    std::string output;
};

// Runs launchctl with `args` on the Mac whose files lie under `root`:
//   bootstrap system <plist>   loads the job the property list names (its Label), status 5
//                              when that job is loaded already, 2 when the list is missing
//   bootout system/<label>     unloads the job, status 3 when it is not loaded
//   print system/<label>       describes the loaded job ("state = running", "pid = <pid>"),
//                              status 113 when it is not loaded
// Anything else is a usage error (status 64), as launchctl answers it.
LaunchctlAnswer runLaunchctl(const std::string& root, const std::vector<std::string>& args);

} // namespace aeridon::sim
