// The fanless MacBook Air as its owner meets it through the built tool: the commands that change
// the fans say plainly that there are none, after reading the fan count and nothing else, and
// status shows the Mac with "Fans none".
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "trace_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace aeridon {
namespace {

const std::string noFansLine = "aeridon: this Mac has no fans\n";

// What a run asked of the SMC and did meanwhile: every traced event but the model lookup, the
// connection's opening and closing, and the printed lines.
std::vector<std::string> smcEvents(const std::vector<test::TracedEvent>& events) {
    std::vector<std::string> smc;
    for (const test::TracedEvent& event : events) {
        const std::string& what = event.what;
        if (!what.starts_with("sysctl ") && what != "open" && what != "close" &&
            !what.starts_with("release ") && !what.starts_with("stderr ") &&
            !what.starts_with("stdout ")) {
            smc.push_back(what);
        }
    }
    return smc;
}

struct CommandCase {
    std::vector<std::string> args;
    const char* euid; // root, or an ordinary user: the root hint is no matter here
};

class FanlessAir : public testing::TestWithParam<CommandCase> {
  protected:
    test::ToolRun run(const std::vector<std::string>& args, const std::string& euid = "0") {
        return test::runTool(args,
                             {"AERIDON_SIM_MACHINE=" + test::sourcePath("sim/machines/m2-air.json"),
                              "AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_EUID=" + euid,
                              "AERIDON_SIM_TRACE=" + trace()});
    }
    std::string trace() const { return dir_.file("trace.jsonl"); }

    test::TempDir dir_;
};

// set-percent, set-rpm, auto and follow: the fan count, read once, then the line and status 1; no
// other request, no pause, and for follow not even the sensors it would steer by.
TEST_P(FanlessAir, ACommandThatChangesTheFansSaysThereAreNone) {
    const CommandCase& c = GetParam();
    const test::ToolRun result = run(c.args, c.euid);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, noFansLine);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(smcEvents(test::readTraceFile(trace())),
              (std::vector<std::string>{"info FNum", "read FNum"}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FanlessAir,
    testing::Values(CommandCase{{"set-percent", "50"}, "0"}, CommandCase{{"set-rpm", "3000"}, "0"},
                    CommandCase{{"auto"}, "0"},
                    CommandCase{{"follow", "50:0,70:40,85:100", "--sensor", "cpu", "--interval",
                                 "2", "--hysteresis", "3", "--auto-below", "55"},
                                "0"},
                    CommandCase{{"set-percent", "50"}, "501"},
                    CommandCase{{"set-rpm", "3000"}, "501"}, CommandCase{{"auto"}, "501"},
                    CommandCase{{"follow", "50:0,70:40,85:100"}, "501"}),
    [](const testing::TestParamInfo<CommandCase>& info) {
        std::string name =
            info.param.args[0] + (info.param.euid == std::string("0") ? "AsRoot" : "AsUser");
        std::erase(name, '-');
        return name;
    });

// status shows the Mac as it is and succeeds: no fan table, but a line that says there is none,
// and the sensors as on any other Mac.
TEST(FanlessAirStatus, SaysFansNoneAndSucceeds) {
    test::TempDir dir;
    const std::vector<std::string> env = {"AERIDON_SIM_MACHINE=" +
                                              test::sourcePath("sim/machines/m2-air.json"),
                                          "AERIDON_SIM_CLOCK=virtual"};
    const test::ToolRun text = test::runTool({"status"}, env);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.standardError, "");
    EXPECT_TRUE(text.standardOutput.starts_with("Model     Mac14,2\n"
                                                "Strategy  unlock (Ftst 0)\n"
                                                "\n"
                                                "Fans      none\n"
                                                "\n"
                                                "Sensor  Type  Celsius  Group     Label\n"))
        << text.standardOutput;
    EXPECT_EQ(text.standardOutput.find("Fan  Mode"), std::string::npos);
    EXPECT_NE(
        text.standardOutput.find(
            "\nHottest   cpu Tp05 39.90 °C (CPU performance core), gpu Tg05 36.50 °C (GPU)\n"),
        std::string::npos)
        << text.standardOutput;

    const test::ToolRun json = test::runTool({"status", "--json"}, env);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.standardError, "");
    const nlohmann::json status = nlohmann::json::parse(json.standardOutput);
    EXPECT_EQ(status["model"], "Mac14,2");
    ASSERT_TRUE(status["fans"].is_array());
    EXPECT_TRUE(status["fans"].empty());
    EXPECT_EQ(status["sensors"].size(), 10u);
    EXPECT_EQ(status["hottest"]["cpu"]["key"], "Tp05");
    EXPECT_NE(json.standardOutput.find("\"fans\": []"), std::string::npos);
}

} // namespace
} // namespace aeridon
