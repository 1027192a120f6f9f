#include "cli/status_arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace aeridon {
namespace {

// The options that the words give, in every order status takes them.
TEST(StatusArguments, TheWatchAndJsonInAnyOrder) {
    struct Case {
        std::vector<const char*> args;
        bool asJson;
        std::optional<std::uint32_t> watchIntervalUs;
    };
    const std::vector<Case> cases = {
        // Without --watch, one reading.
        {{}, false, std::nullopt},
        {{"--json"}, true, std::nullopt},
        // --watch, with its value or without one.
        {{"--watch"}, false, 2'000'000},
        {{"--watch", "--json"}, true, 2'000'000},
        {{"--json", "--watch"}, true, 2'000'000},
        {{"--watch", "0.5"}, false, 500'000},
        {{"--watch", "60", "--json"}, true, 60'000'000},
        {{"--json", "--watch", "1.25"}, true, 1'250'000},
    };
    for (const Case& c : cases) {
        std::string problem;
        const std::optional<StatusOptions> options = parseStatusArguments(c.args, problem);
        ASSERT_TRUE(options) << problem;
        EXPECT_EQ(options->asJson, c.asJson) << c.args.size();
        EXPECT_EQ(options->watchIntervalUs, c.watchIntervalUs) << c.args.size();
    }
}

// Every word is one of status's options, each once, with or without --watch: a word it does not
// know is never ignored.
TEST(StatusArguments, AnyOtherWordIsAProblem) {
    const std::pair<std::vector<const char*>, std::string> cases[] = {
        {{"--json", "--json"}, "--json given twice"},
        {{"--json", "anything"}, "unexpected word anything"},
        {{"anything", "--json"}, "unexpected word anything"},
        {{"--JSON"}, "unknown option --JSON"},
        {{"--json=1"}, "unknown option --json=1"},
        {{"-j"}, "unknown option -j"},
        {{""}, "unexpected word "},
    };
    for (const auto& [args, expected] : cases) {
        std::string problem;
        EXPECT_FALSE(parseStatusArguments(args, problem)) << expected;
        EXPECT_EQ(problem, expected);
    }
}

} // namespace
} // namespace aeridon
