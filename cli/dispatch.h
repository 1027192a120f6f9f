// The command line: one command word, with its value and options.
#pragma once

#include "smc/smc.h"

#include <span>

namespace aeridon {

// Exit statuses.
inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1; // the SMC could not be opened, or the command failed
inline constexpr int exitUsage = 2;
// A run stopped by a signal exits with this plus the signal's number, as the shell reports it.
inline constexpr int exitSignalBase = 128;

// Runs the command in `args` (the arguments without the program name) on `smc`, which must
// not be open yet, and returns the exit status. Strictly in order: a missing command word is a
// usage error before anything else; --help, -h and --version are answered on standard output;
// the arguments of follow, set-rpm, keys and doctor and --fan are checked (a usage error,
// "aeridon: <command>: <problem>" and the command's usage line, touches no SMC); then the SMC is
// opened; then the strategy is chosen from the model; then the command word is looked at. A
// command of chosen fans reads the fan count before anything else it asks, and a chosen fan the
// Mac lacks ends it with "aeridon: no fan <n>: this Mac has <count> fans", status 1, nothing
// written. Every message goes to standard error.
int runCommandLine(std::span<const char* const> args, SMC& smc);

} // namespace aeridon
