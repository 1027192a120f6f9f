#include "cli/dispatch.h"

#include "cli/command_table.h"
#include "cli/usage.h"
#include "cli/words.h"
#include "platform/output.h"
#include "platform/setup_hint.h"
#include "platform/signals.h"

#include <memory>
#include <optional>
#include <string>

namespace aeridon {

int runCommandLine(std::span<const char* const> args, SMC& smc) {
    const Command* command = args.empty() ? nullptr : findCommand(args[0]);
    if (command == nullptr || !command->holdsFans) {
        platform::takeStopSignals();
    }
    if (args.empty()) {
        platform::printError({generalUsage});
        return exitUsage;
    }
    const char* word = args[0];
    if (answerOption(word)) {
        return exitSuccess;
    }
    // A command's words are checked before the SMC is touched: its help, or every word one it
    // takes. A word that names no command is looked at only once the SMC is open and the strategy
    // chosen.
    std::unique_ptr<ParsedCommand> parsed;
    if (command != nullptr) {
        const Words words = args.subspan(1);
        if (asksForHelp(words)) {
            return showHelp(*command);
        }
        std::string problem;
        parsed = command->parse(words, problem);
        if (!parsed) {
            return usageError(*command, problem);
        }
    }
    if (!smc.open()) {
        platform::printError({"Cannot open AppleSMC"});
        if (const std::optional<std::string> hint = platform::smcSetupHint()) {
            platform::printError({*hint});
        }
        return exitFailure;
    }
    std::optional<std::string> model = lookUpModel();
    const std::string shown = modelOrUnknown(model);
    Session session{smc, std::move(model), shown, chooseStrategy(shown)};
    if (!parsed) {
        platform::printError({"Unknown command: ", word});
        return exitUsage;
    }
    return parsed->run(session);
}

} // namespace aeridon
