/*
 * Looks for "--watch" first, because its presence decides which of two rules reads the words.
 * Without it the parse cannot fail; with it one pass takes the words in order and gives up at the
 * first bad one.
 */
#include "cli/status_arguments.h"

#include "cli/interval.h"
#include "fans/text.h"

#include <algorithm>

namespace aeridon {
namespace {

constexpr std::string_view jsonOption = "--json";
constexpr std::string_view watchOption = "--watch";

} // namespace

std::optional<StatusOptions> parseStatusArguments(std::span<const char* const> args,
                                                  std::string& problem) {
    StatusOptions options;
    const bool watching =
        std::any_of(args.begin(), args.end(), [](const char* word) { return word == watchOption; });
    if (!watching) {
        options.asJson = !args.empty() && args[0] == jsonOption;
        return options;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view word = args[i];
        if (word == jsonOption) {
            if (options.asJson) {
                problem = "--json given twice";
                return std::nullopt;
            }
            options.asJson = true;
        } else if (word == watchOption) {
            // The interval doubles as the mark that "--watch" was seen: a parse that leaves it
            // empty returns at once.
            if (options.watchIntervalUs) {
                problem = "--watch given twice";
                return std::nullopt;
            }
            // Only "--" marks an option here, so "-5" is taken as the value and left to
            // parseInterval to judge.
            const bool valueGiven =
                i + 1 < args.size() && !std::string_view(args[i + 1]).starts_with("--");
            if (!valueGiven) {
                options.watchIntervalUs = intervalMicroseconds(defaultIntervalSeconds);
                continue;
            }
            // Stepping `i` consumes the value; otherwise the next turn would report it as an
            // unknown word.
            options.watchIntervalUs = parseInterval(watchOption, args[++i], problem);
            if (!options.watchIntervalUs) {
                return std::nullopt;
            }
        } else {
            problem = joined({"unknown argument \"", word, "\""});
            return std::nullopt;
        }
    }
    return options;
}

} // namespace aeridon
