/*
 * Keeps the fixed list of commands, finds one by its exact name, and builds the usage text from
 * the same entries that drive parsing. Adding a command here makes it reachable by `findCommand`.
 */
#include "cli/command_table.h"

#include "cli/auto_command.h"
#include "cli/follow_command.h"
#include "cli/read_only_commands.h"
#include "cli/service.h"
#include "cli/set_command.h"
#include "cli/status_command.h"

#include <algorithm>

namespace aeridon {
namespace {

// Holds addresses alone and is set up at compile time, so it does not depend on the order in which
// other files initialise their globals.
constinit const Command* const table[] = {
    &setPercentCommand, &setRpmCommand, &autoCommand,   &statusCommand,
    &followCommand,     &keysCommand,   &doctorCommand, &serviceCommand,
};

} // namespace

std::span<const Command* const> commandTable() {
    return table;
}

const Command* findCommand(std::string_view word) {
    const auto found =
        std::find_if(std::begin(table), std::end(table),
                     [word](const Command* command) { return command->name == word; });
    return found == std::end(table) ? nullptr : *found;
}

std::string synopsis(const Command& command) {
    std::string text(command.name);
    if (!command.operand.empty()) {
        text += ' ';
        text += command.operand;
    }
    for (const Option& option : command.options) {
        // An optional value gets brackets of its own inside the option's: "--watch" with
        // "<seconds>" becomes " [--watch [<seconds>]]", while a required value gives " [--fan
        // <list>]".
        text += " [";
        text += option.name;
        if (!option.value.empty()) {
            text += option.valueOptional ? " [" : " ";
            text += option.value;
            text += option.valueOptional ? "]" : "";
        }
        text += ']';
    }
    return text;
}

std::string usageLine(const Command& command) {
    return "Usage: aeridon " + synopsis(command);
}

} // namespace aeridon
