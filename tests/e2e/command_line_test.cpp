#include "sim/machine.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "trace_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

namespace fs = std::filesystem;

const std::string generalUsage = "Usage: Aeridon set-percent <0-100> | auto\n";
const std::string setPercentUsage = "Usage: Aeridon set-percent <0-100>\n";
const std::string cannotOpen = "Cannot open AppleSMC\n";

// The machine file of one fan from 1000 to 2000 RPM on a model without the Ftst unlock.
std::string oneFanMachine() {
    return sim::formatMachine(test::MachineBuilder().model("Mac16,1").fanCount(1).fan(0).build());
}

using test::readFile;
using test::writeFile;

// Each test gets its own directory for machine, state and trace files.
class CommandLine : public testing::Test {
  protected:
    std::string path(const char* name) const { return dir_.file(name); }

    // The simulator's environment around `machinePath` (none if empty), with a virtual clock
    // so that no run really sleeps.
    std::vector<std::string> environment(const std::string& machinePath) const {
        std::vector<std::string> env{"AERIDON_SIM_CLOCK=virtual",
                                     "AERIDON_SIM_STATE=" + path("state.json"),
                                     "AERIDON_SIM_TRACE=" + path("trace.jsonl")};
        if (!machinePath.empty()) {
            env.push_back("AERIDON_SIM_MACHINE=" + machinePath);
        }
        return env;
    }

    // A key's value as the state file holds it after the runs so far.
    std::string stateOf(const char* key) const {
        const auto state = nlohmann::json::parse(readFile(path("state.json")), nullptr, false);
        if (!state.is_object() || !state["keys"].contains(key)) {
            return "(no state for " + std::string(key) + ")";
        }
        return state["keys"][key].get<std::string>();
    }

    std::vector<std::string> traceLines() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(path("trace.jsonl")));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::size_t traceCount(const std::string& fragment) const {
        std::size_t count = 0;
        for (const std::string& line : traceLines()) {
            count += line.find(fragment) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    test::TempDir dir_;
};

TEST_F(CommandLine, NoArgumentsPrintsTheGeneralUsageWithoutOpeningTheSmc) {
    const test::ToolRun run =
        test::runTool({}, environment(test::sourcePath("sim/machines/m3.json")));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.standardError, generalUsage);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(traceCount(R"("call":"open")"), 0U);
}

// --help, -h and --version answer on standard output before the SMC is opened: they work on a
// machine without the service and leave no call in the trace.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::string firstLine;
};

class Options : public CommandLine, public testing::WithParamInterface<OptionCase> {};

TEST_P(Options, AnswerOnStandardOutputWithoutTheSmc) {
    for (const std::string& machine : {test::sourcePath("sim/machines/m3.json"), std::string()}) {
        SCOPED_TRACE(machine.empty() ? "no machine" : machine);
        const test::ToolRun run = test::runTool(GetParam().args, environment(machine));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.standardError, "");
        EXPECT_EQ(run.standardOutput.substr(0, run.standardOutput.find('\n') + 1),
                  GetParam().firstLine);
        EXPECT_TRUE(traceLines().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, Options,
    testing::Values(OptionCase{"Help", {"--help"}, "Usage: aeridon <command>\n"},
                    OptionCase{"ShortHelp", {"-h", "set-percent"}, "Usage: aeridon <command>\n"},
                    OptionCase{"Version", {"--version"}, "aeridon " AERIDON_VERSION "\n"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

TEST_F(CommandLine, HelpNamesEveryCommandAndOption) {
    const test::ToolRun run = test::runTool({"--help"}, environment(""));
    for (const char* word : {"set-percent <0-100>", "auto", "keys [--json]", "doctor", "-h, --help",
                             "--version", "sudo"}) {
        EXPECT_NE(run.standardOutput.find(word), std::string::npos) << word;
    }
    const test::ToolRun version = test::runTool({"--version"}, environment(""));
    EXPECT_EQ(version.standardOutput, "aeridon " AERIDON_VERSION "\n");
}

TEST_F(CommandLine, AnUnknownCommandIsNamed) {
    const test::ToolRun run =
        test::runTool({"Auto"}, environment(test::sourcePath("sim/machines/m3.json")));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.standardError, "Unknown command: Auto\n");
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(traceCount(R"("call":"open")"), 1U);
    EXPECT_EQ(traceCount(R"("call":"struct")"), 0U);
}

// The M3 Max (Mac15,10) unlocks through Ftst, and its fans' mode keys read 3 until the
// hand-over settles 3.5 s after the first unlock. Fan 0 is polled every 200 ms until the
// mode key reads 0 at 3.6 s (18 polls); by then fan 1 is free too (1 poll). Fan 0 runs from
// 2317 to 6898 RPM, so 50 % is 2317 + 2290; fan 1 from 2502 to 7450, so 2502 + 2474.
TEST_F(CommandLine, SetPercentThenAutoOnTheM3Max) {
    const auto env = environment(test::sourcePath("sim/machines/m3.json"));

    const test::ToolRun set = test::runTool({"set-percent", "50"}, env);
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.standardError,
              "SMC: manual F0Md ok (attempt 1)\nSMC: manual F1Md ok (attempt 1)\n");
    EXPECT_EQ(set.standardOutput, "");
    EXPECT_EQ(traceCount(R"("pause_us":200000)"), 19U);
    EXPECT_EQ(traceCount(R"("pause_us")"), 19U);
    EXPECT_EQ(stateOf("Ftst"), "01");
    EXPECT_EQ(stateOf("F0Md"), "01");
    EXPECT_EQ(stateOf("F1Md"), "01");
    EXPECT_EQ(stateOf("F0Tg"), test::hexBytes(test::floatBytes(4607)));
    EXPECT_EQ(stateOf("F1Tg"), test::hexBytes(test::floatBytes(4976)));

    const test::ToolRun release = test::runTool({"auto"}, env);
    EXPECT_EQ(release.status, 0);
    EXPECT_EQ(release.standardError, "");
    EXPECT_EQ(release.standardOutput, "");
    EXPECT_EQ(stateOf("Ftst"), "00");
    EXPECT_EQ(stateOf("F0Md"), "00");
    EXPECT_EQ(stateOf("F1Md"), "00");
    EXPECT_EQ(stateOf("F0Tg"), "00 00 00 00");
    EXPECT_EQ(stateOf("F1Tg"), "00 00 00 00");
    EXPECT_EQ(traceCount(R"("pause_us")"), 19U) << "auto never waits";
}

// The process ends with the connection still open: no close request reaches the driver.
TEST_F(CommandLine, ASuccessfulRunEndsWithoutClosingTheConnection) {
    writeFile(path("machine.json"), oneFanMachine());
    const test::ToolRun run =
        test::runTool({"set-percent", "30"}, environment(path("machine.json")));
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(traceCount(R"("call":"open")"), 1U);
    EXPECT_EQ(traceCount(R"("call":"close")"), 0U);
}

// Every line the tool prints is also in the trace, in its place among the calls. Under the
// unlock the mode key is polled every 200 ms after the Ftst write until the 500 ms hand-over is
// over, at the third poll; then the mode key's write and read-back, the confirmation, and the
// target: 50 % of 1000-2000 RPM.
TEST_F(CommandLine, APrintedLineIsTracedInOrderWithTheCalls) {
    const sim::Machine machine = test::MachineBuilder()
                                     .model("Mac14,6")
                                     .fanCount(1)
                                     .unlockSwitch()
                                     .fan(0)
                                     .thermalManager(500)
                                     .build();
    writeFile(path("machine.json"), sim::formatMachine(machine));
    const test::ToolRun run =
        test::runTool({"set-percent", "50"}, environment(path("machine.json")));
    ASSERT_EQ(run.status, 0);
    const std::string confirmed = "SMC: manual F0md ok (attempt 1)";
    EXPECT_EQ(run.standardError, confirmed + "\n");

    std::vector<std::string> printed;
    for (const std::string& line : traceLines()) {
        if (line.find(R"("stream")") != std::string::npos) {
            printed.push_back(line);
        }
    }
    EXPECT_EQ(printed, std::vector<std::string>{R"({"t_us":600000,"stream":"stderr","line":")" +
                                                confirmed + R"("})"});

    std::vector<std::string> order;
    for (const test::TracedEvent& event : test::readTraceFile(path("trace.jsonl"))) {
        if (event.what.starts_with("write ") || event.what == "read F0md" ||
            event.what.starts_with("stderr ")) {
            order.push_back(event.what);
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"write Ftst 01", "read F0md", "read F0md", "read F0md",
                                        "write F0md 01", "read F0md", "stderr " + confirmed,
                                        "write F0tg " + test::hexBytes(test::floatBytes(1500))}));
}

// Whether the locale `name` writes decimals with a comma, looking first in `localePath` (as
// LOCPATH does for the tool) when it is not empty.
bool writesDecimalComma(const std::string& name, const std::string& localePath) {
    const char* before = std::getenv("LOCPATH");
    const std::optional<std::string> saved =
        before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    if (!localePath.empty()) {
        setenv("LOCPATH", localePath.c_str(), 1);
    }
    bool comma = false;
    if (locale_t locale = newlocale(LC_NUMERIC_MASK, name.c_str(), nullptr)) {
        comma = std::string(nl_langinfo_l(RADIXCHAR, locale)) == ",";
        freelocale(locale);
    }
    if (!localePath.empty()) {
        saved ? setenv("LOCPATH", saved->c_str(), 1) : unsetenv("LOCPATH");
    }
    return comma;
}

// The environment of a user whose locale writes decimals with a comma: an installed locale if
// there is one, else one that localedef builds into `dir`. Absent when neither is possible.
std::optional<std::vector<std::string>> decimalCommaEnvironment(const fs::path& dir) {
    const std::vector<std::string> names{"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    std::vector<std::string> env;
    std::optional<std::string> chosen;
    for (const std::string& name : names) {
        if (writesDecimalComma(name, "")) {
            chosen = name;
            break;
        }
    }
    if (!chosen) {
        const fs::path built = dir / "locales";
        fs::create_directories(built);
        const std::string name = names.front();
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (built / name).string() + "' >/dev/null 2>&1";
        // localedef exits non-zero for mere warnings, so the result is judged by the locale.
        [[maybe_unused]] const int ignored = std::system(command.c_str());
        if (!writesDecimalComma(name, built.string())) {
            return std::nullopt;
        }
        chosen = name;
        env.push_back("LOCPATH=" + built.string());
    }
    testing::Test::RecordProperty("decimal_comma_locale", *chosen);
    env.insert(env.end(), {"LANG=" + *chosen, "LC_ALL=" + *chosen, "LC_NUMERIC=" + *chosen});
    return env;
}

TEST_F(CommandLine, ThePercentageUsesTheDecimalPointWhateverTheLocale) {
    const auto locale = decimalCommaEnvironment(dir_.path());
    if (!locale) {
        GTEST_SKIP() << "no decimal-comma locale: none of de_DE and fr_FR is installed, and "
                        "localedef could not build de_DE.UTF-8";
    }
    writeFile(path("machine.json"), oneFanMachine());
    auto env = environment(path("machine.json"));
    env.insert(env.end(), locale->begin(), locale->end());

    const test::ToolRun comma = test::runTool({"set-percent", "50,5"}, env);
    EXPECT_EQ(comma.status, 2);
    EXPECT_EQ(comma.standardError, setPercentUsage);
    EXPECT_EQ(comma.standardOutput, "");
    EXPECT_EQ(traceCount(R"("call":"struct")"), 0U);

    const test::ToolRun point = test::runTool({"set-percent", "50.5"}, env);
    EXPECT_EQ(point.status, 0);
    EXPECT_EQ(point.standardError, "SMC: manual F0md ok (attempt 1)\n");
    EXPECT_EQ(point.standardOutput, "");
    EXPECT_EQ(stateOf("F0tg"), test::hexBytes(test::floatBytes(1505)));
}

// The simulator names the file and the parser's reason, and the tool then finds no SMC.
TEST_F(CommandLine, AMachineFileThatDoesNotParseLeavesNoSmc) {
    for (const char* text :
         {R"({"model": "Mac16,1", "keys": [)", R"({"keys": [{"key": "FNum", "type": "ui8"}]})"}) {
        SCOPED_TRACE(text);
        writeFile(path("broken.json"), text);
        std::string reason;
        ASSERT_FALSE(sim::parseMachine(text, reason).has_value());
        const test::ToolRun run =
            test::runTool({"set-percent", "50"}, environment(path("broken.json")));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.standardError, "aeridon: simulated machine " + path("broken.json") + ": " +
                                         reason + "\n" + cannotOpen);
        EXPECT_EQ(run.standardOutput, "");
    }
}

// Without a machine file there is no SMC, and one more line says how to name one; an empty
// AERIDON_SIM_MACHINE counts as none.
TEST_F(CommandLine, WithoutAMachineThereIsNoSmcAndAHint) {
    const std::string hint = "aeridon: no simulated Mac: set AERIDON_SIM_MACHINE to a machine "
                             "file, such as sim/machines/m3.json\n";
    std::vector<std::string> emptyMachine = environment("");
    emptyMachine.push_back("AERIDON_SIM_MACHINE=");
    for (const auto& env : {environment(""), emptyMachine}) {
        for (const char* command : {"auto", "set-percent", "frobnicate"}) {
            SCOPED_TRACE(command);
            const test::ToolRun run = test::runTool({command}, env);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.standardError, cannotOpen + hint);
            EXPECT_EQ(run.standardOutput, "");
        }
    }
}

// A machine file that was named but cannot be used is reported for itself: no hint follows.
TEST_F(CommandLine, AMissingMachineFileGivesNoHint) {
    const test::ToolRun run = test::runTool({"auto"}, environment(path("absent.json")));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "aeridon: simulated machine " + path("absent.json") +
                                     ": No such file or directory\n" + cannotOpen);
}

} // namespace
} // namespace aeridon
