// What the command line says about itself: the usage lines of the start-up order, --help and
// --version, a command's help and the usage error of its words.
#pragma once

#include "cli/command.h"

#include <string_view>

namespace aeridon {

// With no command word at all.
inline constexpr std::string_view generalUsage = "Usage: Aeridon set-percent <0-100> | auto";
// set-percent without a percentage, or with one that is not a number.
inline constexpr std::string_view setPercentUsage = "Usage: Aeridon set-percent <0-100>";

// --help, -h and --version as the command word ask nothing of the SMC: they are answered on
// standard output before it is opened. True when `word` was one of them.
bool answerOption(std::string_view word);

// "aeridon <command> --help": the command's help on standard output. Returns exitSuccess.
int showHelp(const Command& command);

// A usage error found before the SMC is opened: "aeridon: <command>: <problem>", then the
// command's usage line. Returns exitUsage.
int usageError(const Command& command, std::string_view problem);

} // namespace aeridon
