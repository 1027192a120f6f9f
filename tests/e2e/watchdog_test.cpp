// follow's watchdog, on the real clock: a run of follow that holds the fans is killed with
// SIGKILL, which no handler sees, and within two seconds its watchdog has given back every fan it
// followed, and no other. A run that ends as it should leaves its watchdog nothing to do.
#include "state_file.h"
#include "support/background_run.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/tool_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace aeridon {
namespace {

// What the watchdog promises: every fan back within two seconds of the kill.
constexpr auto backWithin = std::chrono::milliseconds(2000);

const std::string curve = "50:0,70:40,85:100";

class WatchdogTest : public testing::Test {
  protected:
    std::vector<std::string> env(bool virtualClock) const {
        std::vector<std::string> vars = {"AERIDON_SIM_MACHINE=" +
                                             test::sourcePath("sim/machines/m1.json"),
                                         "AERIDON_SIM_STATE=" + dir_.file("state.json")};
        if (virtualClock) {
            vars.push_back("AERIDON_SIM_CLOCK=virtual");
        }
        return vars;
    }
    std::string mode(int fan) const {
        return test::stateOf(dir_.file("state.json"), "F" + std::to_string(fan) + "Md");
    }

    test::TempDir dir_;
};

TEST_F(WatchdogTest, GivesBackTheFansOfAKilledFollowWithinTwoSeconds) {
    test::BackgroundRun follow({"follow", curve, "--interval", "0.5"}, env(false),
                               dir_.file("follow.err"));
    ASSERT_TRUE(test::eventually([&] { return mode(0) == "01" && mode(1) == "01"; }))
        << follow.standardError();
    kill(follow.pid(), SIGKILL);
    EXPECT_EQ(follow.wait(), -1);
    EXPECT_TRUE(test::eventually([&] { return mode(0) == "00" && mode(1) == "00"; }, backWithin))
        << follow.standardError();
    EXPECT_TRUE(test::eventually([&] {
        return follow.standardError().ends_with(test::lines::watchdogReturnedLine + "\n");
    })) << follow.standardError();
}

// The watchdog of a run of chosen fans gives back those fans alone: fan 0, which set-percent
// left in manual mode, stays there.
TEST_F(WatchdogTest, GivesBackOnlyTheFansTheRunFollowed) {
    ASSERT_EQ(test::runTool({"set-percent", "70", "--fan", "0"}, env(true)).status, 0);
    test::BackgroundRun follow({"follow", curve, "--fan", "1", "--interval", "0.5"}, env(false),
                               dir_.file("follow.err"));
    ASSERT_TRUE(test::eventually([&] { return mode(1) == "01"; })) << follow.standardError();
    kill(follow.pid(), SIGKILL);
    EXPECT_EQ(follow.wait(), -1);
    EXPECT_TRUE(test::eventually([&] { return mode(1) == "00"; }, backWithin))
        << follow.standardError();
    EXPECT_EQ(mode(0), "01");
}

// A run stopped as it should be gives its fans back itself: its watchdog asks nothing, prints
// nothing, and is gone when the run is.
TEST_F(WatchdogTest, HasNothingToDoAfterARunThatGaveItsFansBack) {
    std::vector<std::string> stopped = env(true);
    stopped.push_back("AERIDON_SIM_SIGNAL=TERM@10000");
    const test::ToolRun run = test::runTool({"follow", curve}, stopped);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.standardError.ends_with(
        "aeridon: follow stopped, fans returned to automatic control\n"))
        << run.standardError;
    EXPECT_EQ(run.standardError.find("watchdog"), std::string::npos);
    EXPECT_EQ(run.standardError.find("ended without"), std::string::npos);
}

} // namespace
} // namespace aeridon
