// The platform's side of the system files that platform/service_host.cpp reads and writes: where
// the Mac's file tree begins, and who counts as root in it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace aeridon::platform {

// The folder in which the Mac's paths begin: empty on a Mac ("/Library" is /Library); the
// simulated Mac's root folder elsewhere. Absent when the simulated Mac has none.
std::optional<std::string> systemRootFolder();

// The user and group that own the system's files: root and wheel on a Mac; on the simulated
// platform whoever runs the simulator, who made its files.
uid_t systemRootUser();
gid_t systemRootGroup();

// Makes the open file `fd` belong to root and wheel: on a Mac, where only root may; nothing to do
// on the simulated platform. False when that failed.
bool makeRootOwned(int fd);

} // namespace aeridon::platform
