// What the service command needs of the system: where its files are, the tool's own program
// file, who else could change a file that root will run, and launchctl. On a Mac these are the
// real paths and /bin/launchctl; on the simulated platform the Mac's files lie under its root
// folder and launchctl reaches its simulated launchd, every call in the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace aeridon::platform {

// Where the system file `path` (absolute, as on a Mac) is read and written: `path` itself on a
// Mac, under the simulated Mac's root folder elsewhere. Absent when the simulated Mac has none.
std::optional<std::string> systemFilePath(std::string_view path);

// The tool's own program file as a path on the Mac, with no link left in it: what launchd is to
// start. Absent when it cannot be found.
std::optional<std::string> toolPath();

// Who other than root could change the file at `path` (a path on the Mac), or any folder above
// it, so that what root runs from it would no longer be what root installed: the first such
// file or folder from the top down, and its owner's name ("uid 501" without a name), "the group
// <name>" for a group that may write it, or "everyone"; or the first that cannot be looked at,
// with the system's reason. Absent when only root can. A folder that others may write but whose
// sticky bit keeps them from renaming root's entries (/tmp) is safe.
struct ChangedBy {
    std::string path;   // as a path on the Mac
    std::string who;    // empty when the path could not be looked at
    std::string reason; // why not, then
};
std::optional<ChangedBy> changeableByOthers(std::string_view path);

// What a program printed, standard output and error together, and its exit status.
struct CommandOutput {
    int status = 0;
    std::string output;
};

// Runs launchctl with `args` and waits for it. Absent when it could not be started.
std::optional<CommandOutput> launchctl(std::initializer_list<std::string_view> args);

// Writes `text` to the system file `path` (absolute, as on a Mac) as root's, readable by all
// (mode 644), replacing it whole or not at all: a new file beside it, renamed over it. Never
// follows a link. False when that failed; the file is then as it was.
bool writeSystemFile(std::string_view path, std::string_view text);

// Removes the system file `path`. True when it is gone, or was never there.
bool removeSystemFile(std::string_view path);

// The text of the system file `path`, or of its last `lastBytes` bytes when it is longer (a
// log); absent when it cannot be read (or is not there).
std::optional<std::string> readSystemFile(std::string_view path, std::size_t lastBytes = SIZE_MAX);

} // namespace aeridon::platform
