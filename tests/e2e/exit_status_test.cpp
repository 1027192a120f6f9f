// The exit status and the last lines tell the truth: auto fails whenever a fan may still be in
// manual mode, a fan count that cannot be read is said as such, and the root hint comes only where
// the SMC turned a write down. The command line in process, against simulated Macs.
#include "cli/dispatch.h"

#include "support/command_line.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

// What one run of the command line left: its status and its lines on standard error.
struct Outcome {
    int status;
    std::string standardError;

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "status " << o.status << ", stderr " << testing::PrintToString(o.standardError);
}

// Runs the command line on a fresh SMC, as main does: what this run printed, however many runs
// the Mac has seen.
Outcome runCli(const test::SimulatedMac& mac, std::vector<const char*> args) {
    const std::string before = test::standardError(mac.simulator());
    const test::CommandRun run = test::runInProcess(mac, std::move(args));
    return {run.status, run.standardError.substr(before.size())};
}

// One fan from 1000 to 2000 RPM whose mode key confirms at once.
sim::Machine oneFanMachine() {
    return test::MachineBuilder()
        .model("Mac16,1")
        .fanCount(1)
        .fan(0, {.minimum = 1000, .maximum = 2000})
        .build();
}

// auto succeeds exactly when its hand-back is complete. A mode key that refuses the 0 but reads
// automatic is back; one that refuses it and reads manual is not, whatever else was written, and
// the run fails after the line that says so; under the unlock, so does an "Ftst" that cannot be
// locked again.
TEST(ExitStatus, AutoFailsWhenAFanMayStillBeInManualMode) {
    struct Case {
        const char* name;
        std::string model;
        std::uint8_t mode; // what fan 0's mode key reads
        bool ftstRefuses;  // under the unlock, "Ftst" refuses writes and reads 1
        Outcome outcome;
    };
    const Case cases[] = {
        {"ModeReadsAutomatic", "Mac16,1", 0, false, {0, ""}},
        {"ModeReadsManual", "Mac16,1", 1, false, {1, "SMC: fan 0 is still in manual mode\n"}},
        {"UnlockLeftOpen", "Mac14,2", 0, true, {1, "SMC: could not write Ftst back to 0\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MachineBuilder builder;
        builder.model(c.model)
            .fanCount(1)
            .fan(0, {.minimum = 1000, .maximum = 2000, .modeSuffix = ""})
            .key("F0md", "ui8 ", {c.mode})
            .write(sim::Answer::refuse);
        if (c.ftstRefuses) {
            builder.key("Ftst", "ui8 ", {0x01}).write(sim::Answer::refuse);
        }
        test::SimulatedMac mac(builder.build());
        for (const std::vector<const char*>& args :
             {std::vector<const char*>{"auto"}, std::vector<const char*>{"auto", "--fan", "0"}}) {
            EXPECT_EQ(runCli(mac, args), c.outcome) << args.size();
        }
    }
}

// A fan count that cannot be read (here "FNum" reports a size of 0, so it is not even read) ends
// set-percent and set-rpm with the line that says so, as root or not: reading it needs no root,
// so the root hint would send a user looking in the wrong place. Nothing else is asked.
TEST(ExitStatus, AnUnreadableFanCountIsSaidAsRootAndNot) {
    for (const std::uint32_t user : {0u, 501u}) {
        for (const std::vector<const char*>& args :
             {std::vector<const char*>{"set-percent", "50"},
              std::vector<const char*>{"set-rpm", "1500"},
              std::vector<const char*>{"set-percent", "50", "--fan", "0"}}) {
            SCOPED_TRACE(std::string(args[0]) + " as user " + std::to_string(user));
            sim::Machine machine = test::MachineBuilder()
                                       .model("Mac16,1")
                                       .key("FNum", "ui8 ")
                                       .fan(0, {.minimum = 1000, .maximum = 2000})
                                       .build();
            machine.writesNeedRoot = true;
            test::SimulatedMac mac(machine, {.effectiveUser = user});
            EXPECT_EQ(runCli(mac, args), (Outcome{1, "aeridon: could not read the fan count\n"}));
            // Asked with the hand-back's tries, and nothing else.
            EXPECT_EQ(
                test::smcOperations(mac.simulator()),
                (std::vector<std::string>{"info FNum", "pause 100000", "info FNum", "pause 100000",
                                          "info FNum", "pause 100000", "info FNum"}));
        }
    }
}

// The root hint follows a failure only where the SMC turned a write down: a run that failed
// before it wrote anything (every fan's range unusable) has nothing that root would change.
TEST(ExitStatus, TheRootHintFollowsOnlyATurnedDownWrite) {
    const std::string hint = "aeridon: changing fan settings needs root: run it with sudo\n";
    sim::Machine noRange = test::MachineBuilder()
                               .model("Mac16,1")
                               .fanCount(1)
                               .fan(0, {.minimum = 2000, .maximum = 1000})
                               .build();
    noRange.writesNeedRoot = true;
    test::SimulatedMac unusable(noRange, {.effectiveUser = 501});
    EXPECT_EQ(runCli(unusable, {"set-percent", "50"}),
              (Outcome{1, "SMC: invalid RPM range fan 0 (2000 to 1000)\n"}));

    sim::Machine refusing = oneFanMachine();
    refusing.writesNeedRoot = true;
    test::SimulatedMac user(refusing, {.effectiveUser = 501});
    EXPECT_EQ(runCli(user, {"set-percent", "50"}),
              (Outcome{1, "SMC: failed to enter manual mode via F0md\n" + hint}));
}

} // namespace
} // namespace aeridon
