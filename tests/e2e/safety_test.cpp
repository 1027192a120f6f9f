// What a run leaves behind when it cannot finish as asked: its messages going nowhere, a stop
// signal in the middle of the unlock, writes that need root. Every fan ends where the user asked
// or under automatic control.
#include "sim/machine.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace aeridon {
namespace {

using test::readFile;
using test::writeFile;

class Safety : public testing::Test {
  protected:
    std::string path(const char* name) const { return dir_.file(name); }

    std::vector<std::string> environment(const std::string& machinePath) const {
        return {"AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_STATE=" + path("state.json"),
                "AERIDON_SIM_MACHINE=" + machinePath};
    }

    std::string stateOf(const char* key) const {
        const auto state = nlohmann::json::parse(readFile(path("state.json")), nullptr, false);
        if (!state.is_object() || !state["keys"].contains(key)) {
            return "(no state for " + std::string(key) + ")";
        }
        return state["keys"][key].get<std::string>();
    }

    test::TempDir dir_;
};

// Runs the tool with its standard error on a pipe whose reading end is already closed, as in
// `aeridon set-percent 100 2>&1 | head -n 1` once head has gone. The exit status, or -1 when a
// signal ended the process.
int runIntoABrokenPipe(const std::vector<std::string>& args, std::vector<std::string> env) {
    test::ToolCommand command(args, std::move(env));
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return -2;
    }
    close(pipeEnds[0]);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[1]);
        command.exec();
    }
    close(pipeEnds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A message that cannot be written does not end the run between a fan's manual mode and its
// target: both fans of the M1 get their targets.
TEST_F(Safety, ABrokenPipeDoesNotStrandAFan) {
    const std::vector<std::string> env = environment(test::sourcePath("sim/machines/m1.json"));
    EXPECT_EQ(runIntoABrokenPipe({"set-percent", "100"}, env), 0);
    EXPECT_EQ(stateOf("F0Md"), "01");
    EXPECT_EQ(stateOf("F1Md"), "01");
    EXPECT_NE(stateOf("F0Tg"), "00 00 00 00");
    EXPECT_NE(stateOf("F1Tg"), "00 00 00 00");
}

// A stop signal that comes before the run has its handlers, here before the tool even starts
// (raised and held in the process that then becomes the tool): it waits, and the run catches it
// as soon as it can, before it takes a fan, and ends as a stopped run ends. Before, the signal
// either ended the process outright or, held, was never taken at all.
TEST_F(Safety, AStopSignalBeforeTheHandlersStopsTheRunOnceTheyAreIn) {
    test::ToolCommand command({"set-percent", "50"},
                              environment(test::sourcePath("sim/machines/m3.json")));
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        close(errors[0]);
        close(errors[1]);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        raise(SIGTERM);
        command.exec();
    }
    close(errors[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(errors[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(said, "aeridon: interrupted, fans returned to automatic control\n");
    // No fan was taken; the hand-back found every one out of manual mode.
    EXPECT_NE(stateOf("F0Md"), "01");
    EXPECT_NE(stateOf("F1Md"), "01");
}

// SIGINT at 1.5 s, while the M3's system daemon is still handing its two fans over: the run
// stops there and gives every fan back, as auto would.
TEST_F(Safety, AnInterruptionDuringTheUnlockReturnsEveryFan) {
    std::vector<std::string> env = environment(test::sourcePath("sim/machines/m3.json"));
    env.push_back("AERIDON_SIM_SIGNAL=INT@1500");
    const test::ToolRun run = test::runTool({"set-percent", "50"}, env);
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.standardError, "aeridon: interrupted, fans returned to automatic control\n");
    EXPECT_EQ(run.standardOutput, "");
    for (const char* key : {"F0Md", "F1Md", "Ftst"}) {
        EXPECT_EQ(stateOf(key), "00") << key;
    }
    for (const char* key : {"F0Tg", "F1Tg"}) {
        EXPECT_EQ(stateOf(key), "00 00 00 00") << key;
    }
}

// SIGTERM after the first fan was set: the run stops before the second fan, and the first fan
// goes back to automatic too.
TEST_F(Safety, AnInterruptionAfterTheFirstFanReturnsItToo) {
    std::vector<std::string> env = environment(test::sourcePath("sim/machines/m3.json"));
    env.push_back("AERIDON_SIM_SIGNAL=TERM@3700");
    const test::ToolRun run = test::runTool({"set-percent", "50"}, env);
    EXPECT_EQ(run.status, 143);
    EXPECT_EQ(run.standardError, "SMC: manual F0Md ok (attempt 1)\n"
                                 "aeridon: interrupted, fans returned to automatic control\n");
    for (const char* key : {"F0Md", "F1Md", "Ftst"}) {
        EXPECT_EQ(stateOf(key), "00") << key;
    }
    EXPECT_EQ(stateOf("F0Tg"), "00 00 00 00");
}

// On a Mac the SMC takes writes from root only: a run without root says how to run it.
TEST_F(Safety, WritesWithoutRootEndWithAHint) {
    sim::Machine machine = test::MachineBuilder().model("Mac16,1").fanCount(1).fan(0).build();
    machine.writesNeedRoot = true;
    writeFile(path("machine.json"), sim::formatMachine(machine));
    std::vector<std::string> env = environment(path("machine.json"));
    env.push_back("AERIDON_SIM_EUID=501");
    const std::string hint = "aeridon: changing fan settings needs root: run it with sudo\n";

    const test::ToolRun set = test::runTool({"set-percent", "50"}, env);
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.standardError, "SMC: failed to enter manual mode via F0md\n" + hint);

    // Nothing took a write, and the mode key still reads automatic: every fan is back already,
    // which is what auto was asked for, though it could write nothing.
    const test::ToolRun release = test::runTool({"auto"}, env);
    EXPECT_EQ(release.status, 0);
    EXPECT_EQ(release.standardError, "");
    EXPECT_EQ(stateOf("F0md"), "(no state for F0md)");

    // As root the same machine takes every write, and nothing is hinted.
    env.back() = "AERIDON_SIM_EUID=0";
    const test::ToolRun asRoot = test::runTool({"set-percent", "50"}, env);
    EXPECT_EQ(asRoot.status, 0);
    EXPECT_EQ(asRoot.standardError, "SMC: manual F0md ok (attempt 1)\n");

    // The fan in manual mode, auto without root cannot give it back: it says so, and how to run.
    env.back() = "AERIDON_SIM_EUID=501";
    const test::ToolRun stranded = test::runTool({"auto"}, env);
    EXPECT_EQ(stranded.status, 1);
    EXPECT_EQ(stranded.standardError, "SMC: fan 0 is still in manual mode\n" + hint);
    EXPECT_EQ(stateOf("F0md"), "01");
}

} // namespace
} // namespace aeridon
