#include "sim/machine.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale.h>
#include <sstream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

namespace fs = std::filesystem;

const std::string generalUsage = "Usage: Aeridon set-percent <0-100> | auto\n";
const std::string setPercentUsage = "Usage: Aeridon set-percent <0-100>\n";
const std::string cannotOpen = "Cannot open AppleSMC\n";

// One fan from 1000 to 2000 RPM on a model without the Ftst unlock.
const char* const oneFanMachine = R"({"model": "Mac16,1", "keys": [
    {"key": "FNum", "type": "ui8 ", "value": "01"},
    {"key": "F0Ac", "type": "flt ", "value": "00 00 00 00"},
    {"key": "F0Mn", "type": "flt ", "value": "00 00 7a 44"},
    {"key": "F0Mx", "type": "flt ", "value": "00 00 fa 44"},
    {"key": "F0md", "type": "ui8 ", "value": "00"},
    {"key": "F0tg", "type": "flt ", "value": "00 00 00 00"}]})";

using test::readFile;
using test::writeFile;

// The state file's bytes for `rpm` in a 4-byte float key: little-endian, as the SMC holds it.
std::string floatHex(float rpm) {
    const auto bits = std::bit_cast<std::uint32_t>(rpm);
    char text[12];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", bits & 0xFFU, (bits >> 8) & 0xFFU,
                  (bits >> 16) & 0xFFU, bits >> 24);
    return text;
}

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
    EXPECT_EQ(stateOf("F0Tg"), floatHex(4607));
    EXPECT_EQ(stateOf("F1Tg"), floatHex(4976));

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
    writeFile(path("machine.json"), oneFanMachine);
    const test::ToolRun run =
        test::runTool({"set-percent", "30"}, environment(path("machine.json")));
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(traceCount(R"("call":"open")"), 1U);
    EXPECT_EQ(traceCount(R"("call":"close")"), 0U);
}

// The environment of a user whose locale writes decimals with a comma. An installed locale is
// used if there is one; otherwise one is built into `dir` where localedef and the locale
// sources exist. On a machine with neither the names alone are set: the test then still shows
// the settings change nothing, but could not tell whether the tool adopts the locale.
std::vector<std::string> decimalCommaEnvironment(const fs::path& dir) {
    const std::vector<std::string> names{"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    std::vector<std::string> env;
    std::string chosen = names.front();
    bool available = false;
    for (const std::string& name : names) {
        if (locale_t locale = newlocale(LC_NUMERIC_MASK, name.c_str(), nullptr)) {
            freelocale(locale);
            chosen = name;
            available = true;
            break;
        }
    }
    if (!available) {
        const fs::path built = dir / "locales";
        fs::create_directories(built);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (built / chosen).string() + "' >/dev/null 2>&1";
        // localedef exits non-zero for mere warnings, so the result is judged by its output.
        [[maybe_unused]] const int ignored = std::system(command.c_str());
        available = fs::exists(built / chosen / "LC_NUMERIC");
        if (available) {
            env.push_back("LOCPATH=" + built.string());
        }
    }
    testing::Test::RecordProperty("decimal_comma_locale",
                                  available ? chosen : chosen + " (not available)");
    env.insert(env.end(), {"LANG=" + chosen, "LC_ALL=" + chosen, "LC_NUMERIC=" + chosen});
    return env;
}

TEST_F(CommandLine, ThePercentageUsesTheDecimalPointWhateverTheLocale) {
    writeFile(path("machine.json"), oneFanMachine);
    auto env = environment(path("machine.json"));
    const auto locale = decimalCommaEnvironment(dir_.path());
    env.insert(env.end(), locale.begin(), locale.end());

    const test::ToolRun comma = test::runTool({"set-percent", "50,5"}, env);
    EXPECT_EQ(comma.status, 2);
    EXPECT_EQ(comma.standardError, setPercentUsage);
    EXPECT_EQ(comma.standardOutput, "");
    EXPECT_EQ(traceCount(R"("call":"struct")"), 0U);

    const test::ToolRun point = test::runTool({"set-percent", "50.5"}, env);
    EXPECT_EQ(point.status, 0);
    EXPECT_EQ(point.standardError, "SMC: manual F0md ok (attempt 1)\n");
    EXPECT_EQ(point.standardOutput, "");
    EXPECT_EQ(stateOf("F0tg"), floatHex(1505));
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

TEST_F(CommandLine, WithoutAMachineThereIsNoSmc) {
    for (const char* command : {"auto", "set-percent"}) {
        SCOPED_TRACE(command);
        const test::ToolRun run = test::runTool({command}, environment(""));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.standardError, cannotOpen);
        EXPECT_EQ(run.standardOutput, "");
    }
}

} // namespace
} // namespace aeridon
