// The "--fan <list>" option and the arguments of set-rpm, as the command line reads them before
// the SMC is opened.
#include "cli/fan_arguments.h"

#include "cli/follow_arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using Args = std::vector<const char*>;
using Indices = std::vector<std::uint8_t>;

const std::string listProblem =
    "--fan takes fan numbers from 0 to 255 separated by commas, such as 0 or 0,1, not ";

Indices chosenOf(const FanSelection& selection) {
    return Indices(selection.chosen().begin(), selection.chosen().end());
}

// Each fan once and in index order, whatever the list's order and repeats; leading zeros are
// digits like any other.
TEST(FanList, NamesEachFanOnceInIndexOrder) {
    struct Case {
        const char* text;
        Indices chosen;
    };
    const Case cases[] = {
        {"0", {0}},        {"1", {1}},
        {"0,1", {0, 1}},   {"1,0", {0, 1}},
        {"2,0,2", {0, 2}}, {"255", {255}},
        {"007", {7}},      {"9,10,11", {9, 10, 11}},
        {"0255", {255}},   {"000000000001", {1}},
    };
    for (const Case& c : cases) {
        std::string problem;
        const std::optional<FanSelection> selection = parseFanList(c.text, problem);
        ASSERT_TRUE(selection) << c.text << ": " << problem;
        EXPECT_FALSE(selection->everyFan()) << c.text;
        EXPECT_EQ(chosenOf(*selection), c.chosen) << c.text;
    }
}

// Anything but whole numbers from 0 to 255 in digits, separated by single commas, says what it
// was given; a number far beyond 255 does not wrap around to a small one.
TEST(FanList, AnythingElseIsRefusedWithTheText) {
    for (const char* text :
         {"",     "0,",   ",1",  "0,,1", ",",   "a",          "0,a",
          "256",  "1000", "-1",  "+1",   "1.5", "1.0",        " 1",
          "1 ",   "0 ,1", "0;1", "0x1",  "1e1", "4294967296", "18446744073709551617",
          "0,256"}) {
        std::string problem;
        EXPECT_FALSE(parseFanList(text, problem)) << text;
        EXPECT_EQ(problem, listProblem + "\"" + text + "\"") << text;
    }
}

TEST(FanSelectionRule, IncludesAndFindsTheFirstMissingFan) {
    const FanSelection every;
    EXPECT_TRUE(every.everyFan());
    EXPECT_TRUE(every.includes(0) && every.includes(9) && every.includes(300));
    EXPECT_EQ(every.firstMissing(0), std::nullopt);

    const FanSelection chosen(Indices{3, 1});
    EXPECT_FALSE(chosen.includes(0));
    EXPECT_TRUE(chosen.includes(1));
    EXPECT_FALSE(chosen.includes(2));
    EXPECT_TRUE(chosen.includes(3));
    EXPECT_FALSE(chosen.includes(259)); // 3 + 256: no wrap-around
    EXPECT_EQ(chosen.firstMissing(4), std::nullopt);
    EXPECT_EQ(chosen.firstMissing(3), std::uint8_t{3});
    EXPECT_EQ(chosen.firstMissing(1), std::uint8_t{1});
    EXPECT_EQ(chosen.firstMissing(0), std::uint8_t{1});
}

// set-percent, set-rpm and auto take --fan and its list after their own word, and nothing else:
// a word they do not know is a usage error, never ignored, so that a mistyped narrowing cannot
// widen to every fan.
TEST(FanOption, IsTheOnlyWordTaken) {
    struct Case {
        Args words;
        std::optional<Indices> chosen; // none: every fan
        std::string problem;           // empty: taken
    };
    const Case cases[] = {
        {{}, std::nullopt, ""},
        {{"--fan", "1"}, Indices{1}, ""},
        {{"--fan", "1,0"}, Indices{0, 1}, ""},
        {{"75", "--verbose"}, std::nullopt, "unexpected word 75"},
        {{"--fan=1"}, std::nullopt, "unknown option --fan=1"},
        {{"--fans", "1"}, std::nullopt, "unknown option --fans"},
        {{"-f", "1"}, std::nullopt, "unknown option -f"},
        {{"--Fan", "1"}, std::nullopt, "unknown option --Fan"},
        {{"--fan", "1", "extra"}, std::nullopt, "unexpected word extra"},
        {{"--fan", "0,1", "--verbose"}, std::nullopt, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        std::string problem;
        const std::optional<FanSelection> selection = parseFanOptions(c.words, problem);
        EXPECT_EQ(problem, c.problem);
        ASSERT_EQ(selection.has_value(), c.problem.empty()) << c.problem;
        if (selection) {
            EXPECT_EQ(selection->everyFan(), !c.chosen);
            if (c.chosen) {
                EXPECT_EQ(chosenOf(*selection), *c.chosen);
            }
        }
    }
}

// The problems of --fan, in set-percent's and auto's words, in set-rpm's arguments and among
// follow's options alike. A second --fan is refused before its value is looked at.
TEST(FanOption, ProblemsAreTheSameForEveryCommand) {
    struct Case {
        Args words; // after the command's own first word
        std::string problem;
    };
    const Case cases[] = {
        {{"--fan"}, "--fan needs a value"},
        {{"--fan", ""}, listProblem + "\"\""},
        {{"--fan", "0,"}, listProblem + "\"0,\""},
        {{"--fan", "--fan"}, listProblem + "\"--fan\""},
        {{"--fan", "0", "--fan", "1"}, "--fan given twice"},
        {{"--fan", "0", "--fan", "0"}, "--fan given twice"},
        {{"--fan", "0", "--fan"}, "--fan given twice"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_FALSE(parseFanOptions(c.words, problem));
        EXPECT_EQ(problem, c.problem);

        Args rpm{"3000"};
        rpm.insert(rpm.end(), c.words.begin(), c.words.end());
        problem.clear();
        EXPECT_FALSE(parseSetRpmArguments(rpm, problem));
        EXPECT_EQ(problem, c.problem);

        Args follow{"50:0,70:40"};
        follow.insert(follow.end(), c.words.begin(), c.words.end());
        problem.clear();
        EXPECT_FALSE(parseFollowArguments(follow, problem));
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(FanOption, FollowTakesItAmongItsOptions) {
    std::string problem;
    const auto arguments = parseFollowArguments(
        Args{"60:50", "--sensor", "gpu", "--fan", "1", "--interval", "3"}, problem);
    ASSERT_TRUE(arguments) << problem;
    const FollowSettings* settings = &arguments->settings;
    EXPECT_EQ(chosenOf(settings->fans), Indices{1});
    EXPECT_EQ(settings->intervalUs, 3'000'000U);
    EXPECT_EQ(settings->sensor.source, SensorSource::gpu);
    const auto everyFan = parseFollowArguments(Args{"60:50"}, problem);
    ASSERT_TRUE(everyFan) << problem;
    EXPECT_TRUE(everyFan->settings.fans.everyFan());
}

// A speed is digits with at most one decimal point, as the options write their numbers; a sign
// is refused, since no fan turns at a negative speed and a minus is a slip. The value is kept as
// written: the fan's range truncates and clamps it.
TEST(SetRpmArguments, TakeASpeedAndPerhapsTheFans) {
    struct Case {
        Args args;
        double rpm;
        std::optional<Indices> chosen;
    };
    const Case cases[] = {
        {{"3000"}, 3000, std::nullopt},
        {{"2500.75"}, 2500.75, std::nullopt},
        {{"0"}, 0, std::nullopt},
        {{"00012"}, 12, std::nullopt},
        {{"99999999999999999999"}, 1e20, std::nullopt},
        {{"3000", "--fan", "1"}, 3000, Indices{1}},
        {{"3000", "--fan", "1,0"}, 3000, Indices{0, 1}},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto parsed = parseSetRpmArguments(c.args, problem);
        ASSERT_TRUE(parsed) << c.args[0] << ": " << problem;
        EXPECT_EQ(parsed->rpm, c.rpm) << c.args[0];
        EXPECT_EQ(parsed->fans.everyFan(), !c.chosen);
        if (c.chosen) {
            EXPECT_EQ(chosenOf(parsed->fans), *c.chosen);
        }
    }
}

TEST(SetRpmArguments, AnythingElseSaysWhatIsWrong) {
    const std::string speedProblem = "the speed is written in RPM as digits with at most one "
                                     "decimal point, such as 3000, not ";
    struct Case {
        Args args;
        std::string problem;
    };
    const Case cases[] = {
        {{}, "no speed given"},
        {{""}, speedProblem + "\"\""},
        {{"-500"}, speedProblem + "\"-500\""},
        {{"-0"}, speedProblem + "\"-0\""},
        {{"+3000"}, speedProblem + "\"+3000\""},
        {{"3e3"}, speedProblem + "\"3e3\""},
        {{"3,000"}, speedProblem + "\"3,000\""},
        {{"3000.5.5"}, speedProblem + "\"3000.5.5\""},
        {{"3000."}, speedProblem + "\"3000.\""},
        {{".5"}, speedProblem + "\".5\""},
        {{" 3000"}, speedProblem + "\" 3000\""},
        {{"3000rpm"}, speedProblem + "\"3000rpm\""},
        {{"inf"}, speedProblem + "\"inf\""},
        {{"--fan", "1"}, speedProblem + "\"--fan\""},
        {{"3000", "4000"}, "unexpected word 4000"},
        {{"3000", "--fan", "1", "--verbose"}, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_FALSE(parseSetRpmArguments(c.args, problem)) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
}

} // namespace
} // namespace aeridon
