// What a run of follow claims while it lives, and what the next commands make of it: set-percent
// leaves a claimed fan alone, auto stops the run that holds it, and a run after one that was
// killed gives back the fans it left in manual mode. The claims are real files under the
// simulated Mac's root folder, locked by real processes, so the run that holds them is a process
// of its own on the real clock; every other run is on the virtual clock.
#include "state_file.h"
#include "support/background_run.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/tool_lines.h"
#include "trace_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace aeridon {
namespace {

const std::string curve = "50:0,70:40,85:100";

// The simulated M1 (two fans that take manual mode at once) with its files in one folder: the
// Mac's root folder, the state file shared by every run, and a trace file a run.
class ClaimsTest : public testing::Test {
  protected:
    std::vector<std::string> env(const std::string& trace, bool virtualClock = true) const {
        std::vector<std::string> vars = {
            "AERIDON_SIM_MACHINE=" + test::sourcePath("sim/machines/m1.json"),
            "AERIDON_SIM_STATE=" + state(), "AERIDON_SIM_ROOT=" + root(),
            "AERIDON_SIM_TRACE=" + dir_.file(trace)};
        if (virtualClock) {
            vars.push_back("AERIDON_SIM_CLOCK=virtual");
        }
        return vars;
    }
    std::string state() const { return dir_.file("state.json"); }
    std::string root() const { return dir_.path() + "/mac"; }
    std::string claimOf(int fan) const {
        return root() + "/var/run/aeridon/fan" + std::to_string(fan) + ".claim";
    }
    std::string mode(int fan) const {
        return test::stateOf(state(), "F" + std::to_string(fan) + "Md");
    }

    test::TempDir dir_;
};

TEST_F(ClaimsTest, SetPercentLeavesAFanThatFollowHoldsAndAutoStopsTheFollow) {
    test::BackgroundRun follow({"follow", curve, "--interval", "0.5"}, env("follow.jsonl", false),
                               dir_.file("follow.err"));
    ASSERT_TRUE(test::eventually([&] { return mode(0) == "01" && mode(1) == "01"; }))
        << follow.standardError();
    const std::string pid = std::to_string(follow.pid());
    // Both claims name the run.
    for (int fan : {0, 1}) {
        EXPECT_EQ(test::readFile(claimOf(fan)), pid + "\n");
    }

    const test::ToolRun refused =
        test::runTool({"set-percent", "90", "--fan", "1"}, env("set-percent.jsonl"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standardError, test::lines::heldByFollowLine(1, follow.pid()) + "\n");
    for (const test::TracedEvent& event : test::readTraceFile(dir_.file("set-percent.jsonl"))) {
        EXPECT_FALSE(event.what.starts_with("write ")) << event.what;
    }

    const test::ToolRun stopped = test::runTool({"auto"}, env("auto.jsonl"));
    EXPECT_EQ(stopped.status, 0) << stopped.standardError;
    EXPECT_EQ(stopped.standardError, test::lines::stoppedFollowLine(follow.pid(), 0) + "\n");
    EXPECT_EQ(follow.wait(), 0);
    EXPECT_TRUE(follow.standardError().ends_with(
        "aeridon: follow stopped, fans returned to automatic control\n"))
        << follow.standardError();
    EXPECT_EQ(mode(0), "00");
    EXPECT_EQ(mode(1), "00");
}

// A run that ended without its hand-back (set-percent here; a follow killed with its watchdog, or
// a Mac that lost power, alike) leaves the fans in manual mode with no live claim on them: the
// next run of follow, as launchd starts it again, gives them back first, even on a cool Mac where
// it then leaves them to the system.
TEST_F(ClaimsTest, FollowGivesBackFirstTheFansARunThatEndedLeftInManualMode) {
    ASSERT_EQ(test::runTool({"set-percent", "70"}, env("set-percent.jsonl")).status, 0);
    ASSERT_EQ(mode(0), "01");
    std::vector<std::string> restart = env("restart.jsonl");
    restart.push_back("AERIDON_SIM_SIGNAL=TERM@10000");
    const test::ToolRun run =
        test::runTool({"follow", curve, "--auto-below", "90", "--hysteresis", "3"}, restart);
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_TRUE(run.standardError.starts_with(test::lines::leftManualLine(0) + "\n" +
                                              test::lines::leftManualLine(1) + "\n"))
        << run.standardError;
    EXPECT_NE(run.standardError.find(" °C, fans under automatic control\n"), std::string::npos);
    EXPECT_EQ(mode(0), "00");
    EXPECT_EQ(mode(1), "00");
}

// A second run of follow for a fan that a live one holds ends at once, writing nothing.
TEST_F(ClaimsTest, ASecondFollowOfAHeldFanEndsAtOnce) {
    test::BackgroundRun first({"follow", curve, "--fan", "0", "--interval", "0.5"},
                              env("first.jsonl", false), dir_.file("first.err"));
    ASSERT_TRUE(test::eventually([&] { return mode(0) == "01"; })) << first.standardError();
    const test::ToolRun second = test::runTool({"follow", curve}, env("second.jsonl"));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.standardError, test::lines::heldByFollowLine(0, first.pid()) + "\n");
    EXPECT_EQ(mode(1), "00");
    kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

} // namespace
} // namespace aeridon
