#include "cli/status_arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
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
        // Without --watch, status as it always was: --json only first, other words ignored.
        {{}, false, std::nullopt},
        {{"--json"}, true, std::nullopt},
        {{"--json", "--json", "anything"}, true, std::nullopt},
        {{"anything", "--json"}, false, std::nullopt},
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

} // namespace
} // namespace aeridon
