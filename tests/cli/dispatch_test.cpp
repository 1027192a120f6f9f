#include "cli/dispatch.h"

#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace aeridon {
namespace {

const std::string generalUsage = "Usage: Aeridon set-percent <0-100> | auto\n";
const std::string setPercentUsage = "Usage: Aeridon set-percent <0-100>\n";
const std::string cannotOpen = "Cannot open AppleSMC\n";
const std::string fan0Manual = "SMC: manual F0md ok (attempt 1)\n";

// One fan from 1000 to 2000 RPM whose mode key confirms at once, so a percentage shows up
// directly in the target; and an Ftst switch that only the unlock strategy may touch.
sim::Machine oneFanMachine(const std::string& model, std::uint8_t fanCount = 1) {
    return test::MachineBuilder()
        .model(model)
        .fanCount(fanCount)
        .unlockSwitch()
        .fan(0, {.minimum = 1000, .maximum = 2000})
        .build();
}

sim::Machine refusingMachine() {
    return test::MachineBuilder().model("Mac16,1").open(sim::OpenBehaviour::refused).build();
}

// What one run of the command line left: its status and the lines it printed.
struct Outcome {
    int status;
    std::string standardError;
    std::string standardOutput = "";

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "status " << o.status << ", stderr " << testing::PrintToString(o.standardError)
        << ", stdout " << testing::PrintToString(o.standardOutput);
}

// Runs the command line on a fresh, unopened SMC, as main does. Only what this run printed is
// in the outcome, however many runs the Mac has seen.
Outcome runCli(const test::SimulatedMac& mac, const std::vector<const char*>& args) {
    const std::string errorBefore = test::standardError(mac.simulator());
    const std::string outputBefore = test::standardOutput(mac.simulator());
    SMC smc;
    const int status = runCommandLine(args, smc);
    return {status, test::standardError(mac.simulator()).substr(errorBefore.size()),
            test::standardOutput(mac.simulator()).substr(outputBefore.size())};
}

// The target the simulated SMC holds for fan 0.
float fan0Target(const test::SimulatedMac& mac) {
    return test::floatFrom(mac.key("F0tg").value);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The run's calls and printed lines in the order they happened: calls as operations() shows
// them, printed lines as "stderr <line>" or "stdout <line>". The registry objects that
// SMC::open releases are its own business and left out.
std::vector<std::string> callsAndLines(const sim::Simulator& simulator) {
    const std::vector<std::string> calls = test::operations(simulator);
    std::vector<std::string> events;
    std::size_t call = 0;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind == sim::TraceEvent::Kind::output) {
            events.push_back(
                (event.stream == sim::OutputStream::standardError ? "stderr " : "stdout ") +
                event.line);
        } else if (!calls.at(call++).starts_with("release ")) {
            events.push_back(calls.at(call - 1));
        }
    }
    return events;
}

TEST(Dispatch, NoArgumentsIsAUsageErrorBeforeTheSmcIsOpened) {
    test::SimulatedMac mac(oneFanMachine("Mac16,1"));
    const Outcome outcome = runCli(mac, {});
    EXPECT_EQ(outcome, (Outcome{2, generalUsage}));
    // The usage line is in the trace, but no call reached the registry or the SMC.
    EXPECT_TRUE(test::operations(mac.simulator()).empty());
}

struct UnopenableCase {
    const char* name;
    std::optional<sim::Machine> machine; // none: no "AppleSMC" service at all
    std::vector<const char*> args;
};

void PrintTo(const UnopenableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnopenableSmc : public testing::TestWithParam<UnopenableCase> {};

// The connection is opened before the command word or its value is looked at.
TEST_P(UnopenableSmc, FailsWithStatusOneWhateverTheCommand) {
    const UnopenableCase& c = GetParam();
    test::SimulatedMac mac(c.machine);
    const Outcome outcome = runCli(mac, c.args);
    EXPECT_EQ(outcome, (Outcome{1, cannotOpen}));
    EXPECT_TRUE(test::smcOperations(mac.simulator()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnopenableSmc,
    testing::Values(UnopenableCase{"SetPercentWithoutValue", refusingMachine(), {"set-percent"}},
                    UnopenableCase{"RejectedValue", refusingMachine(), {"set-percent", "fifty"}},
                    UnopenableCase{"UnknownWord", refusingMachine(), {"frobnicate"}},
                    UnopenableCase{"Keys", refusingMachine(), {"keys", "--json"}},
                    UnopenableCase{"Doctor", std::nullopt, {"doctor"}},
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
    test::SimulatedMac mac(oneFanMachine("Mac16,1"));
    const Outcome outcome = runCli(mac, {"set-percent", GetParam().text});
    EXPECT_EQ(outcome, (Outcome{0, fan0Manual}));
    EXPECT_EQ(fan0Target(mac), GetParam().target);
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
    test::SimulatedMac mac(oneFanMachine("Mac16,1"));
    const Outcome outcome = runCli(mac, {"set-percent", GetParam()});
    EXPECT_EQ(outcome, (Outcome{2, setPercentUsage}));
    EXPECT_TRUE(test::smcOperations(mac.simulator()).empty());
}

// strtod would skip every kind of leading white space; the rule refuses each one.
INSTANTIATE_TEST_SUITE_P(NumberRule, RejectedPercent,
                         testing::Values("", " 50", "\t50", "\n50", "\v50", "\f50", "\r50", "50 ",
                                         "40 ", "50%", "fifty", "40,5", "50.5.5"));

TEST(Dispatch, SetPercentWithoutValueIsAUsageError) {
    test::SimulatedMac mac(oneFanMachine("Mac16,1"));
    const Outcome outcome = runCli(mac, {"set-percent"});
    EXPECT_EQ(outcome, (Outcome{2, setPercentUsage}));
    EXPECT_TRUE(test::smcOperations(mac.simulator()).empty());
}

class UnknownCommand : public testing::TestWithParam<const char*> {};

// Command words are compared exactly; an empty word is a word, not a missing one. The SMC is
// opened and the model read (its length, then its text) before the word is looked at, whatever
// the word turns out to be.
TEST_P(UnknownCommand, IsNamedInTheMessageAfterTheSmcWasOpenedAndTheModelRead) {
    test::SimulatedMac mac(oneFanMachine("Mac14,2"));
    const Outcome outcome = runCli(mac, {GetParam(), "50"});
    EXPECT_EQ(outcome, (Outcome{2, "Unknown command: " + std::string(GetParam()) + "\n"}));
    EXPECT_TRUE(contains(test::operations(mac.simulator()), "open"));
    EXPECT_TRUE(test::smcOperations(mac.simulator()).empty());
    EXPECT_EQ(
        callsAndLines(mac.simulator()),
        (std::vector<std::string>{"open", "sysctl hw.model", "sysctl hw.model",
                                  "stderr Unknown command: " + std::string(GetParam()), "close"}));
}

INSTANTIATE_TEST_SUITE_P(Words, UnknownCommand,
                         testing::Values("frobnicate", "Auto", "SET-PERCENT", "auto ", "set", ""));

struct ReadOnlyUsageCase {
    std::vector<const char*> args;
    std::string message; // the first line; the usage line follows
    std::string usage;
};

void PrintTo(const ReadOnlyUsageCase& c, std::ostream* os) {
    *os << c.message;
}

class ReadOnlyUsage : public testing::TestWithParam<ReadOnlyUsageCase> {};

// keys takes --json once and doctor nothing: anything else is a usage error, said before the SMC
// is opened, as every command's are.
TEST_P(ReadOnlyUsage, IsAUsageErrorBeforeTheSmcIsOpened) {
    const ReadOnlyUsageCase& c = GetParam();
    test::SimulatedMac mac(oneFanMachine("Mac16,1"));
    const Outcome outcome = runCli(mac, c.args);
    EXPECT_EQ(outcome, (Outcome{2, c.message + "\n" + c.usage + "\n"}));
    EXPECT_TRUE(test::operations(mac.simulator()).empty());
}

const std::string keysUsage = "Usage: aeridon keys [--json]";
const std::string doctorUsage = "Usage: aeridon doctor";

INSTANTIATE_TEST_SUITE_P(
    Words, ReadOnlyUsage,
    testing::Values(
        ReadOnlyUsageCase{{"keys", "--xml"}, "aeridon: keys: unknown option --xml", keysUsage},
        ReadOnlyUsageCase{
            {"keys", "--json", "--json"}, "aeridon: keys: --json given twice", keysUsage},
        ReadOnlyUsageCase{
            {"keys", "--json", "all"}, "aeridon: keys: unexpected word all", keysUsage},
        ReadOnlyUsageCase{{"keys", "--JSON"}, "aeridon: keys: unknown option --JSON", keysUsage},
        ReadOnlyUsageCase{{"keys", ""}, "aeridon: keys: unexpected word ", keysUsage},
        ReadOnlyUsageCase{
            {"doctor", "--json"}, "aeridon: doctor: unknown option --json", doctorUsage},
        ReadOnlyUsageCase{{"doctor", "-v"}, "aeridon: doctor: unknown option -v", doctorUsage},
        ReadOnlyUsageCase{{"doctor", "all"}, "aeridon: doctor: unexpected word all", doctorUsage}));

// keys and doctor read after the SMC was opened and the model read, and write nothing: they need
// no root.
TEST(Dispatch, KeysAndDoctorReadAsAnyUserAndWriteNothing) {
    for (const std::vector<const char*>& args :
         std::vector<std::vector<const char*>>{{"keys"}, {"keys", "--json"}, {"doctor"}}) {
        SCOPED_TRACE(args.back());
        sim::Options options;
        options.effectiveUser = 501;
        sim::Machine machine = oneFanMachine("Mac16,1");
        machine.writesNeedRoot = true;
        test::SimulatedMac mac(machine, options);
        const Outcome outcome = runCli(mac, args);
        EXPECT_EQ(outcome.status, 0) << outcome.standardError;
        EXPECT_EQ(outcome.standardError, "");
        EXPECT_FALSE(outcome.standardOutput.empty());
        const std::vector<std::string> calls = callsAndLines(mac.simulator());
        ASSERT_GE(calls.size(), 4U);
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                  (std::vector<std::string>{"open", "sysctl hw.model", "sysctl hw.model"}));
        EXPECT_TRUE(calls[3].starts_with("info ")) << calls[3];
        for (const std::string& call : calls) {
            EXPECT_FALSE(call.starts_with("write ")) << call;
        }
    }
}

// A word after the command that it does not take is a usage error before the SMC is opened,
// never ignored: the Mac sees nothing at all.
TEST(Dispatch, ArgumentsAfterTheCommandAreUsageErrors) {
    test::SimulatedMac mac(oneFanMachine("Mac16,1"));
    Outcome outcome = runCli(mac, {"set-percent", "50", "75", "--verbose"});
    EXPECT_EQ(outcome, (Outcome{2, "aeridon: set-percent: unexpected word 75\n"
                                   "Usage: aeridon set-percent <0-100> [--fan <list>]\n"}));
    outcome = runCli(mac, {"auto", "set-percent", "50"});
    EXPECT_EQ(outcome, (Outcome{2, "aeridon: auto: unexpected word set-percent\n"
                                   "Usage: aeridon auto [--fan <list>]\n"}));
    EXPECT_TRUE(test::operations(mac.simulator()).empty());
}

// A fan that cannot be set fails set-percent, with status 1 though the SMC opened fine: here
// fan 0's mode key and target refuse every write.
TEST(Dispatch, ACommandThatFailsGivesStatusOne) {
    test::SimulatedMac mac(test::MachineBuilder()
                               .model("Mac16,1")
                               .fanCount(1)
                               .fan(0, {.minimum = 1000, .maximum = 2000})
                               .on("F0md")
                               .write(sim::Answer::refuse)
                               .on("F0tg")
                               .write(sim::Answer::refuse)
                               .build());
    const Outcome outcome = runCli(mac, {"set-percent", "50"});
    EXPECT_EQ(outcome, (Outcome{1, "SMC: failed to enter manual mode via F0md\n"}));
}

// A Mac without fans: the commands that change the fans read the fan count, and nothing else,
// and say why there is nothing to do, with status 1 and no root hint; status shows the Mac.
TEST(Dispatch, AMacWithoutFansIsSaidToHaveNone) {
    const std::vector<std::vector<const char*>> commands = {
        {"set-percent", "50"}, {"set-rpm", "2000"}, {"auto"}, {"follow", "50:0,70:40,85:100"}};
    for (const std::uint32_t user : {0u, 501u}) {
        for (const std::vector<const char*>& args : commands) {
            SCOPED_TRACE(std::string(args[0]) + " as user " + std::to_string(user));
            test::SimulatedMac mac(oneFanMachine("Mac14,2", 0), {.effectiveUser = user});
            const Outcome outcome = runCli(mac, args);
            EXPECT_EQ(outcome, (Outcome{1, "aeridon: this Mac has no fans\n"}));
            EXPECT_EQ(test::smcOperations(mac.simulator()),
                      (std::vector<std::string>{"info FNum", "read FNum"}));
        }
    }
    test::SimulatedMac mac(oneFanMachine("Mac14,2", 0));
    const Outcome status = runCli(mac, {"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.standardError, "");
    EXPECT_TRUE(status.standardOutput.starts_with("Model     Mac14,2\n"
                                                  "Strategy  unlock (Ftst 0)\n"
                                                  "\n"
                                                  "Fans      none\n"
                                                  "\n"
                                                  "Sensor  Type  Celsius  Group     Label\n"))
        << status.standardOutput;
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
    {
        test::SimulatedMac setting(oneFanMachine(c.model));
        const Outcome set = runCli(setting, {"set-percent", "50"});
        EXPECT_EQ(set, (Outcome{0, fan0Manual}));
        EXPECT_EQ(contains(test::operations(setting.simulator()), "write Ftst 01"), c.unlocks);
        EXPECT_EQ(test::totalPauseUs(setting.simulator()), c.unlocks ? 200000U : 0U);
    }
    {
        test::SimulatedMac releasing(oneFanMachine(c.model));
        const Outcome release = runCli(releasing, {"auto"});
        EXPECT_EQ(release, (Outcome{0, ""}));
        EXPECT_EQ(contains(test::operations(releasing.simulator()), "write Ftst 00"), c.unlocks);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, StrategyFromModel,
                         testing::Values(StrategyCase{"Mac14,2", true},
                                         StrategyCase{"MAC15,6", true},
                                         StrategyCase{"Mac15,3", false},
                                         StrategyCase{"Mac16,1", false}));

} // namespace
} // namespace aeridon
