// The exit statuses of the command line.
#pragma once

namespace aeridon {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1; // the SMC could not be opened, or the command failed
inline constexpr int exitUsage = 2;
// A run stopped by a signal exits with this plus the signal's number, as the shell reports it.
inline constexpr int exitSignalBase = 128;

} // namespace aeridon
