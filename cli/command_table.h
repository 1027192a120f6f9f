// The command table: every command of the command line, in the order --help lists them.
#pragma once

#include "cli/command.h"

#include <span>
#include <string>
#include <string_view>

namespace aeridon {

// Every command, in the order --help lists them.
std::span<const Command* const> commandTable();

// The command named `word`, compared exactly (case included); null for any other word.
const Command* findCommand(std::string_view word);

// The command's synopsis: its name, its operand and each option in brackets, in the table's
// order: "set-percent <0-100> [--fan <list>]".
std::string synopsis(const Command& command);

// The line a usage error ends with: "Usage: aeridon " and the synopsis.
std::string usageLine(const Command& command);

} // namespace aeridon
