// The help texts, built from the command table so that they cannot drift from what the commands
// take: the general help of --help and each command's own.
#pragma once

#include "cli/command.h"

#include <string>
#include <vector>

namespace aeridon {

// The lines --help prints: the general usage, every command of the table with its synopsis and
// what it does, the general options, and how to run the commands.
std::vector<std::string> generalHelp();

// The lines "aeridon <command> --help" prints: the command's usage line, what it does, its
// operand and each of its options with what it does, and --help itself.
std::vector<std::string> commandHelp(const Command& command);

} // namespace aeridon
