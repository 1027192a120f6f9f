// The follow command from the command line: how each end of a run gives the fans back, what it
// says last and the status it exits with.
#include "cli/dispatch.h"

#include "support/bytes.h"
#include "support/command_line.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint64_t msUs = 1'000;
constexpr std::uint32_t root = 0;
constexpr std::uint32_t ordinaryUser = 501;

const std::string stopped = "aeridon: follow stopped, fans returned to automatic control\n";

// An M3 as the tests need it: two fans that a system daemon holds until Ftst is written and
// 3.5 s have passed, and a cpu sensor at 60 °C.
test::MachineBuilder unlockMac() {
    test::MachineBuilder builder;
    builder.model("Mac15,10")
        .fanCount(2)
        .unlockSwitch()
        .fan(0, {.minimum = 1000, .maximum = 2000, .modeSuffix = "Md", .targetSuffix = "Tg"})
        .fan(1, {.minimum = 1000, .maximum = 2000, .modeSuffix = "Md", .targetSuffix = "Tg"})
        .thermalManager(3500)
        .key("Tp05", "flt ", test::floatBytes(60));
    return builder;
}

using FollowRun = test::CommandRun;

FollowRun runFollow(const test::SimulatedMac& mac, std::vector<const char*> args) {
    args.insert(args.begin(), "follow");
    return test::runInProcess(mac, std::move(args));
}

sim::Options options(std::optional<sim::ScheduledSignal> signal, std::uint32_t user = root) {
    sim::Options chosen;
    chosen.signal = signal;
    chosen.effectiveUser = user;
    return chosen;
}

std::string lastLine(const std::string& text) {
    const std::size_t end = text.size() - 1;
    const std::size_t start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

// Every fan in automatic mode with no target, and the unlock locked again: what auto leaves.
void expectGivenBack(const test::SimulatedMac& mac) {
    for (const char* key : {"F0Md", "F1Md", "Ftst"}) {
        EXPECT_EQ(mac.key(key).value[0], 0) << key;
    }
    for (const char* key : {"F0Tg", "F1Tg"}) {
        EXPECT_EQ(test::floatFrom(mac.key(key).value), 0) << key;
    }
}

// A stop signal is how a user or the service manager ends follow: at any moment, in the unlock's
// wait as in the interval's, every fan goes back and the run succeeds.
TEST(FollowCommand, AStopSignalGivesEveryFanBackAndSucceeds) {
    struct Case {
        int signal;
        std::uint64_t atMs;
        bool fansTaken; // whether both fans were in manual mode when it came
    };
    const Case cases[] = {
        {SIGTERM, 9'000, true},
        {SIGINT, 60'000, true},
        {SIGHUP, 7'500, true},
        // While the daemon hands fan 0 over.
        {SIGTERM, 1'500, false},
        // Fan 0 taken, fan 1 in its hand-over: no level to announce.
        {SIGTERM, 3'700, false},
    };
    for (const Case& c : cases) {
        test::SimulatedMac mac(unlockMac().build(),
                               options(sim::ScheduledSignal{c.signal, c.atMs * msUs}));
        const FollowRun run = runFollow(mac, {"50:0,70:40,85:100"});
        EXPECT_EQ(run.status, exitSuccess) << c.signal << " at " << c.atMs;
        EXPECT_EQ(lastLine(run.standardError), stopped);
        EXPECT_EQ(run.standardError.find("follow: Tp05 60 °C, fans at 20 %") != std::string::npos,
                  c.fansTaken);
        expectGivenBack(mac);
    }
}

TEST(FollowCommand, EveryOtherEndGivesTheFansBackAndFails) {
    // F0Md's requests: 1 found, 2 found again after the unlock, 3-38 eighteen polls in the 3.5 s
    // hand-over, 39-43 the attempt that took manual mode, 44 and 45 the first interval's check.
    // From then on it is gone for good: the minute of tries to take fan 0 back fails, and so does
    // the hand-back, which says so instead of claiming the fan back.
    std::vector<std::uint32_t> modeKeyGone;
    for (std::uint32_t request = 45; request < 5000; ++request) {
        modeKeyGone.push_back(request);
    }
    struct Case {
        const char* name;
        sim::Machine machine;
        std::uint32_t user;
        std::string ending; // the last lines
    };
    const Case cases[] = {
        {"lost sensor", unlockMac().on("Tp05").absentCalls({4, 5, 6}).build(), root,
         "aeridon: lost the temperature sensor Tp05, fans returned to automatic control\n"},
        {"lost fan", unlockMac().on("F0Md").absentCalls(modeKeyGone).build(), root,
         "SMC: failed to enter manual mode via F0Md\n"
         "SMC: fan 0 may still be in manual mode\n"
         "aeridon: could not take fan 0 back into manual mode, but some fans may still be in "
         "manual mode: run aeridon auto\n"},
        {"no fan", unlockMac().on("Ftst").write(sim::Answer::refuse).build(), root,
         "aeridon: no fan could be taken into manual mode, fans returned to automatic control\n"},
        {"no fan, no root", unlockMac().on("Ftst").write(sim::Answer::refuse).build(), ordinaryUser,
         "aeridon: no fan could be taken into manual mode, fans returned to automatic control\n"
         "aeridon: changing fan settings needs root: run it with sudo\n"},
    };
    for (const Case& c : cases) {
        // follow runs until something ends it: a late signal keeps a wrong case from hanging.
        test::SimulatedMac mac(c.machine,
                               options(sim::ScheduledSignal{SIGTERM, 600'000 * msUs}, c.user));
        const FollowRun run = runFollow(mac, {"50:0,70:40,85:100", "--sensor", "Tp05"});
        EXPECT_EQ(run.status, exitFailure) << c.name;
        EXPECT_TRUE(run.standardError.ends_with(c.ending)) << c.name << ":\n" << run.standardError;
        EXPECT_EQ(mac.key("F0Md").value[0], 0) << c.name;
        EXPECT_EQ(mac.key("F1Md").value[0], 0) << c.name;
        EXPECT_EQ(mac.key("Ftst").value[0], 0) << c.name;
    }
}

TEST(FollowCommand, WithoutASensorNothingIsWrittenAndTheChoiceIsNamed) {
    struct Case {
        std::vector<const char*> args;
        std::string line;
    };
    const Case cases[] = {
        {{"60:50", "--sensor", "gpu"}, "aeridon: no gpu temperature sensor\n"},
        {{"60:50", "--sensor", "TC0P"}, "aeridon: no TC0P temperature sensor\n"},
    };
    for (const Case& c : cases) {
        test::SimulatedMac mac(unlockMac().build());
        const FollowRun run = runFollow(mac, c.args);
        EXPECT_EQ(run.status, exitFailure);
        EXPECT_EQ(run.standardError, c.line);
        for (const std::string& op : test::smcOperations(mac.simulator())) {
            EXPECT_FALSE(op.starts_with("write")) << op;
        }
    }
}

} // namespace
} // namespace aeridon
