/*
 * Fills a StatusOptions through a callback that takeOptions calls for one recognised option at a
 * time. Unknown and repeated words never reach the callback, so it only has to tell the options
 * apart and check their values.
 */
#include "cli/status_arguments.h"

#include "cli/interval.h"
#include "cli/words.h"

namespace aeridon {

std::optional<StatusOptions> parseStatusArguments(std::span<const char* const> args,
                                                  std::string& problem) {
    StatusOptions options;
    const auto take = [&options](const Option& option, const char* value, std::string& wrong) {
        if (option.name == "--json") {
            options.asJson = true;
            return true;
        }
        if (option.name == fanOption) {
            std::optional<FanSelection> fans = parseFanList(value, wrong);
            // The default selection is only a placeholder after a bad list: the false returned
            // next makes takeOptions stop, and the options are dropped.
            options.fans = fans.value_or(FanSelection());
            return fans.has_value();
        }
        options.watchIntervalUs = value == nullptr ? intervalMicroseconds(defaultIntervalSeconds)
                                                   : parseInterval(option.name, value, wrong);
        return options.watchIntervalUs.has_value();
    };
    if (!takeOptions(args, statusOptionList, problem, take)) {
        return std::nullopt;
    }
    return options;
}

} // namespace aeridon
