// A log file that newsyslog rotates under a running tool: launchd opens the service's standard
// error once, and newsyslog then renames the file and makes a new, empty one of the same name.
// Lines written through the old descriptor would go to the renamed file, which newsyslog
// compresses and removes, and be lost until the service started again.
#pragma once

#include <optional>
#include <string>

namespace aeridon::platform {

// The path by which the open regular file `descriptor` is reached now; absent when it is no
// regular file or the system cannot say.
std::optional<std::string> openFilePath(int descriptor);

// Makes `descriptor` the file now at `path` when that is a regular file other than the one
// `descriptor` holds open (the log was rotated), opened for appending without following a link.
// True when it did; false when `path` still holds the same file, holds none yet, or cannot be
// opened: `descriptor` then stays as it was.
bool reopenIfRotated(int descriptor, const std::string& path);

} // namespace aeridon::platform
