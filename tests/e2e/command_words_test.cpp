// Every word of a command is one it takes, or a usage error before the SMC is opened: a mistyped
// option never widens a command to every fan. And each command's --help, which touches nothing.
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "trace_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

// A command as a user types it, with the words it needs before any option, and the usage line
// its usage errors end with.
struct CommandWords {
    std::string name;
    std::vector<std::string> leading;
    std::string usage;
};

const std::vector<CommandWords> everyCommand = {
    {"set-percent", {"set-percent", "50"}, "Usage: aeridon set-percent <0-100> [--fan <list>]"},
    {"set-rpm", {"set-rpm", "3000"}, "Usage: aeridon set-rpm <rpm> [--fan <list>]"},
    {"auto", {"auto"}, "Usage: aeridon auto [--fan <list>]"},
    {"status", {"status"}, "Usage: aeridon status [--json] [--watch [<seconds>]] [--fan <list>]"},
    {"follow",
     {"follow", "50:0,70:40,85:100"},
     "Usage: aeridon follow <curve> | --target <degrees> [--sensor <key|cpu|gpu|hottest>] "
     "[--interval <seconds>] "
     "[--hysteresis <degrees>] [--auto-below <degrees>] [--fan <list>] [--timestamps] [--json]"},
    {"keys", {"keys"}, "Usage: aeridon keys [--json]"},
    {"doctor", {"doctor"}, "Usage: aeridon doctor"},
};

// A slip of the kind a new user makes, and what the tool says of it.
struct Slip {
    std::string name;
    std::vector<std::string> words;
    std::string problem;
};

const std::vector<Slip> slips = {
    {"EqualsSign", {"--fan=1"}, "unknown option --fan=1"},
    {"Plural", {"--fans", "1"}, "unknown option --fans"},
    {"ShortForm", {"-f", "1"}, "unknown option -f"},
    {"Capital", {"--Fan", "1"}, "unknown option --Fan"},
    {"FlagWithValue", {"--json=1"}, "unknown option --json=1"},
    {"StrayWord", {"everything"}, "unexpected word everything"},
};

struct SlipCase {
    CommandWords command;
    Slip slip;
};

void PrintTo(const CommandWords& c, std::ostream* os) {
    *os << c.name;
}

void PrintTo(const SlipCase& c, std::ostream* os) {
    *os << c.command.name << " " << c.slip.problem;
}

std::vector<SlipCase> everySlipOnEveryCommand() {
    std::vector<SlipCase> cases;
    for (const CommandWords& command : everyCommand) {
        for (const Slip& slip : slips) {
            cases.push_back({command, slip});
        }
    }
    return cases;
}

class CommandWordsTest : public testing::Test {
  protected:
    // Runs the tool on the simulated M3, its trace in this test's folder, written afresh.
    test::ToolRun run(const std::vector<std::string>& args) const {
        std::remove(trace().c_str());
        return test::runTool(
            args, {"AERIDON_SIM_MACHINE=" + test::sourcePath("sim/machines/m3.json"),
                   "AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_STATE=" + dir_.file("state.json"),
                   "AERIDON_SIM_TRACE=" + trace()});
    }
    std::string trace() const { return dir_.file("trace.jsonl"); }

    test::TempDir dir_;
};

class Slips : public CommandWordsTest, public testing::WithParamInterface<SlipCase> {};

// Exit 2, the slip named and the command's usage line, and not one exchange with the Mac: the
// simulated Mac is made at the first call that needs it, and none came.
TEST_P(Slips, AreUsageErrorsThatTouchNothing) {
    const SlipCase& c = GetParam();
    std::vector<std::string> args = c.command.leading;
    args.insert(args.end(), c.slip.words.begin(), c.slip.words.end());
    const test::ToolRun result = run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standardError,
              "aeridon: " + c.command.name + ": " + c.slip.problem + "\n" + c.command.usage + "\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(test::readTraceFile(trace()).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, Slips, testing::ValuesIn(everySlipOnEveryCommand()),
                         [](const testing::TestParamInfo<SlipCase>& info) {
                             std::string name = info.param.command.name + info.param.slip.name;
                             std::erase(name, '-');
                             return name;
                         });

class Help : public CommandWordsTest, public testing::WithParamInterface<CommandWords> {};

// "aeridon <command> --help" (or -h, wherever it stands among the command's words) shows the
// command's usage on standard output, exits 0 and touches nothing, whatever else was typed.
TEST_P(Help, ShowsTheCommandsUsageAndTouchesNothing) {
    const CommandWords& command = GetParam();
    const std::vector<std::vector<std::string>> asked = {
        {command.name, "--help"},
        {command.name, "-h"},
        [&] {
            std::vector<std::string> words = command.leading;
            words.insert(words.end(), {"--fan", "1", "everything", "--help"});
            return words;
        }(),
    };
    for (const std::vector<std::string>& args : asked) {
        SCOPED_TRACE(args.back());
        const test::ToolRun result = run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standardError, "");
        // The usage line comes first; a long one goes on over the next lines.
        const std::string firstLine =
            result.standardOutput.substr(0, result.standardOutput.find('\n'));
        EXPECT_TRUE(command.usage.starts_with(firstLine) && firstLine.size() > 15) << firstLine;
        EXPECT_NE(result.standardOutput.find("\n  -h, --help"), std::string::npos);
        EXPECT_TRUE(test::readTraceFile(trace()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, Help, testing::ValuesIn(everyCommand),
                         [](const testing::TestParamInfo<CommandWords>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

// A value that --watch may take is help all the same: what a user types -h for.
TEST_F(CommandWordsTest, HelpWinsOverAnOptionalValue) {
    const test::ToolRun result = run({"status", "--watch", "-h"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.standardOutput.starts_with("Usage: aeridon status "))
        << result.standardOutput;
    EXPECT_TRUE(test::readTraceFile(trace()).empty());
}

} // namespace
} // namespace aeridon
