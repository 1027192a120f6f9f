/*
 * Answers questions about the command line and reports its misuse, without touching the SMC. Help
 * and version text goes to standard output, while usage errors go to standard error, so a program
 * reading the output never receives an error as data.
 */
#include "cli/usage.h"

#include "cli/command_table.h"
#include "cli/exit_status.h"
#include "cli/help.h"
#include "platform/output.h"

#include <string>
#include <vector>

namespace aeridon {
namespace {

void printLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        platform::printOutput({line});
    }
}

} // namespace

bool answerOption(std::string_view word) {
    if (word == "--help" || word == "-h") {
        printLines(generalHelp());
        return true;
    }
    if (word == "--version") {
        platform::printOutput({"aeridon ", AERIDON_VERSION});
        return true;
    }
    // Nothing has been printed, so the caller can go on to treat the word as something else.
    return false;
}

int showHelp(const Command& command) {
    printLines(commandHelp(command));
    return exitSuccess;
}

int usageError(const Command& command, std::string_view problem) {
    platform::printError({"aeridon: ", command.name, ": ", problem});
    platform::printError({usageLine(command)});
    return exitUsage;
}

} // namespace aeridon
