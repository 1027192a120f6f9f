// The command line: one command word, with its value and options.
#pragma once

#include "cli/exit_status.h"
#include "smc/smc.h"

#include <span>

namespace aeridon {

// Runs the command in `args` (the arguments without the program name) on `smc`, which must
// not be open yet, and returns the exit status. The stop signals, which the process holds from
// its start, are let through at once but for a command that holds fans, whose run catches them.
// Then strictly in order: a missing command word is a
// usage error before anything else; --help, -h and --version are answered on standard output;
// a command of the table (command_table.h) with --help or -h among its words shows its help, and
// the words of any other are checked by its parse step (a usage error, "aeridon: <command>:
// <problem>" and the command's usage line, touches no SMC); then the SMC is opened; then the
// strategy is chosen from the model; then a word that names no command is an unknown command, and
// a command runs. Every message goes to standard error.
int runCommandLine(std::span<const char* const> args, SMC& smc);

} // namespace aeridon
