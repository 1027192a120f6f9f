/*
 * Checks how the words after follow become settings, and that bad words are refused with an exact
 * message. Cases go to parseFollowArguments as lists of words without the command's name, mostly
 * through parse, which keeps just the settings. The accepted cases come first and pin defaults,
 * bounds and units; a table of mistakes then pairs word lists with their complete problem text.
 * The last test sends a bad curve through runCommandLine against a simulated Mac, so that the
 * order of checking and opening the SMC is covered as well.
 */
#include "cli/follow_arguments.h"

#include "cli/dispatch.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aeridon {
namespace {

using Args = std::vector<const char*>;

// Drops the timestamps and json flags, which lie beside the settings in FollowArguments, so the
// test of those flags calls the parser itself. An empty result means the words were refused, with
// the reason left in problem.
std::optional<FollowSettings> parse(const Args& args, std::string& problem) {
    std::optional<FollowArguments> arguments = parseFollowArguments(args, problem);
    if (!arguments) {
        return std::nullopt;
    }
    return std::move(arguments->settings);
}

// With no option given, what is checked after the points is the defaults: the cpu sensor, 2 s, 3
// degrees and no automatic threshold.
TEST(FollowArguments, TheCurveAloneTakesTheDefaults) {
    std::string problem;
    const auto settings = parse({"50:0,70:40,85:100"}, problem);
    ASSERT_TRUE(settings) << problem;
    // std::get throws when the law holds a target instead of a curve, so a wrong alternative fails
    // the test here.
    const std::vector<CurvePoint>& points = std::get<TemperatureCurve>(settings->law).points();
    ASSERT_EQ(points.size(), 3U);
    EXPECT_EQ(points[1].celsius, 70);
    EXPECT_EQ(points[1].percent, 40);
    EXPECT_EQ(settings->sensor.source, SensorSource::cpu);
    EXPECT_EQ(settings->intervalUs, 2'000'000U);
    EXPECT_EQ(settings->hysteresis, 3);
    // Unset rather than zero: 0 lies within the -40 to 150 that the option accepts, so it could
    // not stand for absence.
    EXPECT_FALSE(settings->autoBelow);
}

// -40 and 150 are the ends of the accepted range; -40.5 and 151 are among the mistakes further
// down. The word after the option is its value even when it starts with a minus.
TEST(FollowArguments, AutoBelowTakesAnyReadingAWorkingSensorGives) {
    for (const auto& [text, degrees] : {std::pair{"-40", -40.0}, std::pair{"55", 55.0},
                                        std::pair{"72.5", 72.5}, std::pair{"150", 150.0}}) {
        std::string problem;
        const auto settings = parse({"60:50", "--auto-below", text, "--hysteresis", "2"}, problem);
        ASSERT_TRUE(settings) << problem;
        EXPECT_EQ(settings->autoBelow, degrees) << text;
        EXPECT_EQ(settings->hysteresis, 2);
    }
}

TEST(FollowArguments, OptionsComeInAnyOrderAndTheirBoundsAreAllowed) {
    struct Case {
        Args args;
        SensorSource source;
        // Filled when the source is a key; cpu, gpu and hottest leave it empty.
        std::string key;
        // Seconds on the command line become microseconds: 0.5 gives 500'000, 2.25 gives
        // 2'250'000, and the upper bound of 60 gives 60'000'000, which fits 32 bits.
        std::uint32_t intervalUs;
        double hysteresis;
    };
    // Interval 0.5 and 60 and hysteresis 0 and 20 are the inclusive bounds, and an option left out
    // keeps its default. The last case has a curve that starts with a minus and a key that ends in
    // a space, which counts as its fourth character and must be kept.
    const Case cases[] = {
        {{"60:50", "--sensor", "gpu", "--interval", "0.5", "--hysteresis", "0"},
         SensorSource::gpu,
         "",
         500'000,
         0},
        {{"60:50", "--hysteresis", "20", "--sensor", "hottest", "--interval", "60"},
         SensorSource::hottest,
         "",
         60'000'000,
         20},
        {{"60:50", "--sensor", "TC0P", "--interval", "2.25"},
         SensorSource::key,
         "TC0P",
         2'250'000,
         3},
        {{"60:50", "--sensor", "cpu", "--hysteresis", "1.5"},
         SensorSource::cpu,
         "",
         2'000'000,
         1.5},
        {{"-5.5:0,72.25:100", "--sensor", "FS! "}, SensorSource::key, "FS! ", 2'000'000, 3},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto settings = parse(c.args, problem);
        ASSERT_TRUE(settings) << problem;
        EXPECT_EQ(settings->sensor.source, c.source) << c.args[0];
        EXPECT_EQ(settings->sensor.key, c.key);
        EXPECT_EQ(settings->intervalUs, c.intervalUs);
        EXPECT_EQ(settings->hysteresis, c.hysteresis);
    }
}

// --timestamps and --json are flags: anywhere among the options, each once, taking no value, and
// the options around them keep theirs.
TEST(FollowArguments, TheRecordFlagsGoAnywhereAmongTheOptions) {
    struct Case {
        Args args;
        bool timestamps;
        bool json;
        // 2'000'000 is the default; 3'000'000 shows that --interval 3 kept its value with a flag
        // next to it.
        std::uint32_t intervalUs;
    };
    const Case cases[] = {
        {{"60:50"}, false, false, 2'000'000},
        {{"60:50", "--timestamps"}, true, false, 2'000'000},
        {{"60:50", "--json"}, false, true, 2'000'000},
        {{"60:50", "--json", "--interval", "3", "--timestamps"}, true, true, 3'000'000},
        {{"60:50", "--interval", "3", "--timestamps", "--fan", "1", "--json"},
         true,
         true,
         3'000'000},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto arguments = parseFollowArguments(c.args, problem);
        ASSERT_TRUE(arguments) << problem;
        EXPECT_EQ(arguments->timestamps, c.timestamps) << c.args.size();
        EXPECT_EQ(arguments->json, c.json) << c.args.size();
        EXPECT_EQ(arguments->settings.intervalUs, c.intervalUs) << c.args.size();
    }
}

// --target in place of the curve, with every option after it.
TEST(FollowArguments, ATargetTakesThePlaceOfTheCurve) {
    // 40 and 105 are the inclusive bounds; 39.9 and 105.5 are refused in the table of mistakes.
    for (const char* degrees : {"40", "80", "92.5", "105"}) {
        std::string problem;
        const auto arguments =
            parse({"--target", degrees, "--auto-below", "55", "--sensor", "gpu"}, problem);
        ASSERT_TRUE(arguments) << problem;
        // get_if gives null when the law holds a curve, and the assertion then stops the test
        // before the pointer is used.
        const auto* target = std::get_if<TargetTemperature>(&arguments->law);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->celsius, std::stod(degrees));
        EXPECT_EQ(arguments->autoBelow, 55);
        EXPECT_EQ(arguments->sensor.source, SensorSource::gpu);
    }
}

// The table also fixes which mistake wins when the words hold several: a repeated --auto-below
// with no value after it is reported as given twice, and --sensor followed by --json takes that
// word as its value and refuses it as a key.
TEST(FollowArguments, EachMistakeIsNamed) {
    struct Case {
        Args args;
        std::string problem;
    };
    // Quotes just the offending point, not the whole curve: the list is split at commas, so
    // "50:0," fails on the empty piece after its comma, and "50,5:0" fails on 50, which has no
    // percentage.
    const auto badPoint = [](std::string_view point) {
        std::string problem = "bad curve point \"";
        problem += point;
        problem += "\": write each as <temperature>:<percent>, such as 70:40";
        return problem;
    };
    // A curve's temperatures must strictly rise, so 70 after 70 is refused. The first word has to
    // be the curve or --target: --sensor in that place is read as a curve point, unless a --target
    // later in the list draws the message about its place. A tab among four characters makes them
    // no key.
    const Case cases[] = {
        {{}, "no curve given"},
        {{""}, badPoint("")},
        {{"50:0,"}, badPoint("")},
        {{"50:0,,70:40"}, badPoint("")},
        {{"50"}, badPoint("50")},
        {{"50:0:1"}, badPoint("50:0:1")},
        {{"50,5:0"}, badPoint("50")},
        {{"50:1e1"}, badPoint("50:1e1")},
        {{"50:+1"}, badPoint("50:+1")},
        {{"50: 1"}, badPoint("50: 1")},
        {{"50.:1"}, badPoint("50.:1")},
        {{".5:1"}, badPoint(".5:1")},
        {{"nan:1"}, badPoint("nan:1")},
        {{"0x10:1"}, badPoint("0x10:1")},
        {{"70:40,70:50"}, "temperatures must rise: 70 after 70"},
        {{"70:40,80:30"}, "percentages must not fall: 30 after 40"},
        {{"70:140"}, "percentages run from 0 to 100, not 140"},
        {{"70:-0.5"}, "percentages run from 0 to 100, not -0.5"},
        {{"1:0,2:0,3:0,4:0,5:0,6:0,7:0,8:0,9:0,10:0,11:0,12:0,13:0,14:0,15:0,16:0,17:0"},
         "a curve has at most 16 points, not 17"},
        {{"60:50", "--sensor"}, "--sensor needs a value"},
        {{"60:50", "--sensor", "Tp0"},
         "--sensor takes a four-character key, cpu, gpu or hottest, "
         "not \"Tp0\""},
        {{"60:50", "--sensor", "CPU"},
         "--sensor takes a four-character key, cpu, gpu or hottest, "
         "not \"CPU\""},
        {{"60:50", "--sensor", "Tp\t1"},
         "--sensor takes a four-character key, cpu, gpu or "
         "hottest, not \"Tp\t1\""},
        {{"60:50", "--interval", "0.49"},
         "--interval must be from 0.5 to 60 seconds, not \"0.49\""},
        {{"60:50", "--interval", "60.5"},
         "--interval must be from 0.5 to 60 seconds, not \"60.5\""},
        {{"60:50", "--interval", "2s"}, "--interval must be from 0.5 to 60 seconds, not \"2s\""},
        {{"60:50", "--interval", "1,5"}, "--interval must be from 0.5 to 60 seconds, not \"1,5\""},
        {{"60:50", "--hysteresis", "-1"}, "--hysteresis must be from 0 to 20 degrees, not \"-1\""},
        {{"60:50", "--hysteresis", "21"}, "--hysteresis must be from 0 to 20 degrees, not \"21\""},
        {{"60:50", "--hysteresis"}, "--hysteresis needs a value"},
        {{"60:50", "--auto-below", "-40.5"},
         "--auto-below must be from -40 to 150 degrees, not \"-40.5\""},
        {{"60:50", "--auto-below", "151"},
         "--auto-below must be from -40 to 150 degrees, not \"151\""},
        {{"60:50", "--auto-below", "55C"},
         "--auto-below must be from -40 to 150 degrees, not \"55C\""},
        {{"60:50", "--auto-below"}, "--auto-below needs a value"},
        {{"60:50", "70:40"}, "unexpected word 70:40"},
        {{"60:50", "--fast"}, "unknown option --fast"},
        {{"--sensor", "cpu", "60:50"}, badPoint("--sensor")},
        {{"60:50", "--json", "--json"}, "--json given twice"},
        {{"60:50", "--timestamps", "--sensor", "cpu", "--timestamps"}, "--timestamps given twice"},
        {{"60:50", "--json=1"}, "unknown option --json=1"},
        {{"60:50", "--timestamp"}, "unknown option --timestamp"},
        {{"60:50", "--Sensor", "cpu"}, "unknown option --Sensor"},
        {{"60:50", "-s", "cpu"}, "unknown option -s"},
        // An option given twice is a slip as likely as any other: neither value is guessed at.
        {{"60:50", "--sensor", "cpu", "--sensor", "gpu"}, "--sensor given twice"},
        {{"60:50", "--interval", "2", "--interval", "3"}, "--interval given twice"},
        {{"60:50", "--hysteresis", "1", "--hysteresis", "1"}, "--hysteresis given twice"},
        {{"60:50", "--auto-below", "50", "--auto-below"}, "--auto-below given twice"},
        {{"60:50", "--sensor", "--json"},
         "--sensor takes a four-character key, cpu, gpu or hottest, not \"--json\""},
        {{"60:50", "--json", "--interval"}, "--interval needs a value"},
        // A target in place of the curve: one or the other, from 40 to 105 degrees.
        {{"60:50", "--target", "80"}, "give a curve or --target, not both"},
        {{"--sensor", "cpu", "--target", "80"}, "--target comes first, in place of the curve"},
        {{"--target"}, "--target needs a value"},
        {{"--target", "39.9"}, "--target must be from 40 to 105 degrees, not \"39.9\""},
        {{"--target", "105.5"}, "--target must be from 40 to 105 degrees, not \"105.5\""},
        {{"--target", "80C"}, "--target must be from 40 to 105 degrees, not \"80C\""},
        {{"--target", "80", "--target", "80"}, "--target given twice"},
        {{"--target", "80", "50:0"}, "unexpected word 50:0"},
    };
    for (const Case& c : cases) {
        std::string problem;
        // The expected text labels a failure, since the first case has no word to name it by.
        EXPECT_FALSE(parse(c.args, problem)) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
}

// Bad arguments are a usage error before the SMC is touched: the Mac sees nothing at all.
TEST(FollowArguments, AreCheckedBeforeTheSmcIsOpened) {
    const test::SimulatedMac mac(
        test::MachineBuilder().model("Mac15,10").fanCount(1).fan(0, {}).build());
    SMC smc;
    // runCommandLine picks the command by the first word, so follow is included here. The curve is
    // refused because 60 comes after 70.
    const Args args = {"follow", "70:40,60:50", "--interval", "1"};
    EXPECT_EQ(runCommandLine(args, smc), exitUsage);
    EXPECT_EQ(test::standardError(mac.simulator()),
              "aeridon: follow: temperatures must rise: 60 after 70\n"
              "Usage: aeridon follow <curve> | --target <degrees> [--sensor <key|cpu|gpu|hottest>] "
              "[--interval "
              "<seconds>] [--hysteresis <degrees>] [--auto-below <degrees>] [--fan <list>] "
              "[--timestamps] [--json]\n");
    EXPECT_TRUE(test::smcOperations(mac.simulator()).empty());
    EXPECT_TRUE(test::operations(mac.simulator()).empty());
}

} // namespace
} // namespace aeridon
