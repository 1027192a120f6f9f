#include "cli/dispatch.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

const std::string generalUsage = "Usage: Aeridon set-percent <0-100> | auto\n";
const std::string setPercentUsage = "Usage: Aeridon set-percent <0-100>\n";
const std::string cannotOpen = "Cannot open AppleSMC\n";
const std::string fan0Manual = "SMC: manual F0md ok (attempt 1)\n";

// One fan from 1000 to 2000 RPM whose mode key confirms at once, so a percentage shows up
// directly in the target; and an Ftst switch that only the unlock strategy may touch.
std::string oneFanMachine(const std::string& model, const std::string& fanCount = "01") {
    return R"({"model": ")" + model + R"(", "keys": [
        {"key": "FNum", "type": "ui8 ", "value": ")" +
           fanCount + R"("},
        {"key": "Ftst", "type": "ui8 ", "value": "00"},
        {"key": "F0Ac", "type": "flt ", "value": "00 00 00 00"},
        {"key": "F0Mn", "type": "flt ", "value": "00 00 7a 44"},
        {"key": "F0Mx", "type": "flt ", "value": "00 00 fa 44"},
        {"key": "F0md", "type": "ui8 ", "value": "00"},
        {"key": "F0tg", "type": "flt ", "value": "00 00 00 00"}]})";
}

const char* const refusingMachine = R"({"model": "Mac16,1", "open": "refused", "keys": []})";

struct Outcome {
    int status;
    std::string standardError;
};

// Runs the command line on a fresh, unopened SMC, as main does.
Outcome runCli(const std::vector<const char*>& args) {
    SMC smc;
    testing::internal::CaptureStderr();
    const int status = runCommandLine(args, smc);
    return {status, testing::internal::GetCapturedStderr()};
}

// The target the simulated SMC holds for fan 0, as a float in the SMC's little-endian order.
float fan0Target(const sim::Simulator& simulator) {
    const auto& value = simulator.machine()->findKey("F0tg")->value;
    return std::bit_cast<float>(std::uint32_t{value[0]} | std::uint32_t{value[1]} << 8 |
                                std::uint32_t{value[2]} << 16 | std::uint32_t{value[3]} << 24);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Dispatch, NoArgumentsIsAUsageErrorBeforeTheSmcIsOpened) {
    sim::Simulator& simulator = test::installMachine(oneFanMachine("Mac16,1"));
    const Outcome outcome = runCli({});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.standardError, generalUsage);
    EXPECT_TRUE(test::operations(simulator).empty());
}

struct UnopenableCase {
    const char* name;
    std::optional<std::string> machine; // none: no "AppleSMC" service at all
    std::vector<const char*> args;
};

void PrintTo(const UnopenableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnopenableSmc : public testing::TestWithParam<UnopenableCase> {};

// The connection is opened before the command word or its value is looked at.
TEST_P(UnopenableSmc, FailsWithStatusOneWhateverTheCommand) {
    const UnopenableCase& c = GetParam();
    sim::Simulator& simulator =
        c.machine ? test::installMachine(*c.machine) : sim::Simulator::install(std::nullopt);
    const Outcome outcome = runCli(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.standardError, cannotOpen);
    EXPECT_TRUE(test::smcOperations(simulator).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnopenableSmc,
    testing::Values(UnopenableCase{"SetPercentWithoutValue", refusingMachine, {"set-percent"}},
                    UnopenableCase{"RejectedValue", refusingMachine, {"set-percent", "fifty"}},
                    UnopenableCase{"UnknownWord", refusingMachine, {"frobnicate"}},
                    UnopenableCase{"AutoWithoutAnyMachine", std::nullopt, {"auto"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AcceptedCase {
    const char* text;
    float target; // fan 0 runs from 1000 to 2000 RPM
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" -> " << c.target;
}

class AcceptedPercent : public testing::TestWithParam<AcceptedCase> {};

// The parsed value reaches the command unchanged; out-of-range values are clamped there.
TEST_P(AcceptedPercent, SetsTheTargetAtThatFractionOfTheRange) {
    sim::Simulator& simulator = test::installMachine(oneFanMachine("Mac16,1"));
    const Outcome outcome = runCli({"set-percent", GetParam().text});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.standardError, fan0Manual);
    EXPECT_EQ(fan0Target(simulator), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(NumberRule, AcceptedPercent,
                         testing::Values(AcceptedCase{"50", 1500}, AcceptedCase{"50.5", 1505},
                                         AcceptedCase{"+7", 1070}, AcceptedCase{"1e2", 2000},
                                         AcceptedCase{"-3", 1000}, AcceptedCase{"150", 2000},
                                         AcceptedCase{"-5", 1000}, AcceptedCase{"0x1p4", 1160},
                                         AcceptedCase{"inf", 2000}, AcceptedCase{"-inf", 1000},
                                         AcceptedCase{"nan", 1000}));

class RejectedPercent : public testing::TestWithParam<const char*> {};

TEST_P(RejectedPercent, IsAUsageErrorAndTouchesNoFan) {
    sim::Simulator& simulator = test::installMachine(oneFanMachine("Mac16,1"));
    const Outcome outcome = runCli({"set-percent", GetParam()});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.standardError, setPercentUsage);
    EXPECT_TRUE(test::smcOperations(simulator).empty());
}

// strtod would skip every kind of leading white space; the rule refuses each one.
INSTANTIATE_TEST_SUITE_P(NumberRule, RejectedPercent,
                         testing::Values("", " 50", "\t50", "\n50", "\v50", "\f50", "\r50", "50 ",
                                         "40 ", "50%", "fifty", "40,5", "50.5.5"));

TEST(Dispatch, SetPercentWithoutValueIsAUsageError) {
    sim::Simulator& simulator = test::installMachine(oneFanMachine("Mac16,1"));
    const Outcome outcome = runCli({"set-percent"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.standardError, setPercentUsage);
    EXPECT_TRUE(test::smcOperations(simulator).empty());
}

class UnknownCommand : public testing::TestWithParam<const char*> {};

// Command words are compared exactly; an empty word is a word, not a missing one.
TEST_P(UnknownCommand, IsNamedInTheMessageAfterTheSmcWasOpened) {
    sim::Simulator& simulator = test::installMachine(oneFanMachine("Mac14,2"));
    const Outcome outcome = runCli({GetParam(), "50"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.standardError, "Unknown command: " + std::string(GetParam()) + "\n");
    EXPECT_TRUE(contains(test::operations(simulator), "open"));
    EXPECT_TRUE(test::smcOperations(simulator).empty());
}

INSTANTIATE_TEST_SUITE_P(Words, UnknownCommand,
                         testing::Values("frobnicate", "Auto", "SET-PERCENT", "auto ", "set", ""));

TEST(Dispatch, ArgumentsAfterTheCommandAreIgnored) {
    sim::Simulator& simulator = test::installMachine(oneFanMachine("Mac16,1"));
    Outcome outcome = runCli({"set-percent", "50", "75", "--verbose"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.standardError, fan0Manual);
    EXPECT_EQ(fan0Target(simulator), 1500);

    outcome = runCli({"auto", "set-percent", "50"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_EQ(fan0Target(simulator), 0);
}

// No fans: both commands answer false, which is status 1 though the SMC opened fine.
TEST(Dispatch, ACommandThatFailsGivesStatusOne) {
    for (const char* command : {"set-percent", "auto"}) {
        SCOPED_TRACE(command);
        test::installMachine(oneFanMachine("Mac14,2", "00"));
        const Outcome outcome = runCli({command, "50"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.standardError, "");
    }
}

struct StrategyCase {
    const char* model;
    bool unlocks;
};

void PrintTo(const StrategyCase& c, std::ostream* os) {
    *os << c.model;
}

class StrategyFromModel : public testing::TestWithParam<StrategyCase> {};

// Without a thermal manager the mode key reads 0 at the first poll after the unlock, so the
// unlock costs exactly one 200 ms pause.
TEST_P(StrategyFromModel, DecidesWhetherFtstIsWritten) {
    const StrategyCase& c = GetParam();
    sim::Simulator& setting = test::installMachine(oneFanMachine(c.model));
    const Outcome set = runCli({"set-percent", "50"});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.standardError, fan0Manual);
    EXPECT_EQ(contains(test::operations(setting), "write Ftst 01"), c.unlocks);
    EXPECT_EQ(test::totalPauseUs(setting), c.unlocks ? 200000U : 0U);

    sim::Simulator& releasing = test::installMachine(oneFanMachine(c.model));
    const Outcome release = runCli({"auto"});
    EXPECT_EQ(release.status, 0);
    EXPECT_EQ(release.standardError, "");
    EXPECT_EQ(contains(test::operations(releasing), "write Ftst 00"), c.unlocks);
}

INSTANTIATE_TEST_SUITE_P(Models, StrategyFromModel,
                         testing::Values(StrategyCase{"Mac14,2", true},
                                         StrategyCase{"MAC15,6", true},
                                         StrategyCase{"Mac15,3", false},
                                         StrategyCase{"Mac16,1", false}));

} // namespace
} // namespace aeridon
