/*
 * Checks a command's words against its option table and leaves the meaning of each value to the
 * callback. Options are handed over as they are found, so when takeOptions returns false some may
 * already have been taken, and the caller must discard what they filled in.
 */
#include "cli/words.h"

#include "fans/text.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace aeridon {

// Values are searched too, so "--fan -h" also counts as asking for help.
bool asksForHelp(Words words) {
    return std::any_of(words.begin(), words.end(), [](const char* word) {
        return std::string_view(word) == "--help" || std::string_view(word) == "-h";
    });
}

bool takeOptions(Words words, std::span<const Option> options, std::string& problem,
                 const TakeOption& take) {
    // One flag for each entry of options, at the same index.
    std::vector<bool> given(options.size(), false);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        const auto option =
            std::find_if(options.begin(), options.end(),
                         [word](const Option& known) { return known.name == word; });
        if (option == options.end()) {
            problem =
                joined({word.starts_with('-') ? "unknown option " : "unexpected word ", word});
            return false;
        }
        const auto index = static_cast<std::size_t>(option - options.begin());
        if (given[index]) {
            problem = joined({option->name, " given twice"});
            return false;
        }
        given[index] = true;
        const char* value = nullptr;
        const bool next = i + 1 < words.size();
        if (!option->value.empty() && !option->valueOptional) {
            if (!next) {
                problem = joined({option->name, " needs a value"});
                return false;
            }
            // Moving i on here keeps the loop from reading the value as an option of its own.
            value = words[++i];
        } else if (option->valueOptional && next &&
                   !std::string_view(words[i + 1]).starts_with("--")) {
            // Only a double dash marks another option, so "-1" is taken as the value and left for
            // the callback to judge.
            value = words[++i];
        }
        if (!take(*option, value, problem)) {
            return false;
        }
    }
    return true;
}

} // namespace aeridon
