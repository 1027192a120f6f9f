// How the fans are given back on the shipped Macs when the SMC answers "no such key" in the middle
// of it, once or for good: by auto, at the end of follow and after an interrupted set-percent.
// And follow's own troubles: a second wake, a fan lost at the start, a sensor that overheats.
// Each runs the command line in process under the virtual clock, so that the same simulated Mac
// can be read once the run has ended.
#include "cli/dispatch.h"
#include "sim/machine.h"
#include "support/bytes.h"
#include "support/command_line.h"
#include "support/requests.h"
#include "support/shipped_machines.h"
#include "support/simulated_mac.h"
#include "support/temp_dir.h"
#include "support/tool_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint64_t msUs = 1'000;
constexpr std::uint64_t secondUs = 1'000'000;

const char* const curve = "50:0,70:40,85:100";
const std::string followStopped =
    test::lines::closingLine(test::lines::followStoppedCause, true) + "\n";
const std::string interrupted =
    test::lines::closingLine(test::lines::interruptedCause, true) + "\n";

using test::CommandRun;

sim::Options signalAt(std::uint64_t atUs, int signal = SIGTERM) {
    sim::Options options;
    options.signal = sim::ScheduledSignal{.number = signal, .atUs = atUs};
    return options;
}

sim::SimKey& keyOf(sim::Machine& machine, const std::string& name) {
    sim::SimKey* key = machine.findKey(name);
    EXPECT_NE(key, nullptr) << name;
    static sim::SimKey none;
    return key ? *key : none;
}

bool isModeKey(const std::string& name) {
    return name.size() == 4 && name[0] == 'F' && (name.ends_with("md") || name.ends_with("Md"));
}
bool isTargetKey(const std::string& name) {
    return name.size() == 4 && name[0] == 'F' && (name.ends_with("tg") || name.ends_with("Tg"));
}

// Every fan out of manual mode with its target cleared, the force bits clear, and under the
// unlock "Ftst" locked again: what a whole hand-back leaves.
void expectEveryFanBack(const test::SimulatedMac& mac, bool unlocks, const std::string& context) {
    for (const sim::SimKey& key : mac.simulator().machine()->keys) {
        if (isModeKey(key.name)) {
            EXPECT_NE(key.value[0], 1) << context << ": " << key.name;
        }
        const bool cleared =
            isTargetKey(key.name) || key.name == "FS! " || (unlocks && key.name == "Ftst");
        for (std::uint32_t i = 0; cleared && i < key.size; ++i) {
            EXPECT_EQ(key.value[i], 0) << context << ": " << key.name << " byte " << i;
        }
    }
}

using test::requestedKey;

// The three runs that end in a hand-back, each on a shipped Mac.
enum class Ending { autoAfterSetPercent, followStopped, setPercentInterrupted };

struct Scenario {
    const char* file;
    Ending ending;
    bool unlocks; // the model unlocks manual control through "Ftst"

    friend void PrintTo(const Scenario& s, std::ostream* os) {
        *os << s.file << " " << static_cast<int>(s.ending);
    }
};

// What the scenario's Mac is before any key is made to fail. set-percent is interrupted in a pause:
// where the Mac makes none (its fans confirm at once), the first write of manual mode is refused,
// so that the entry pauses and the signal lands there.
sim::Machine baseMachine(const Scenario& s) {
    sim::Machine machine = test::shippedMachine(s.file);
    if (s.ending == Ending::setPercentInterrupted && !s.unlocks) {
        sim::SimKey* slow = machine.findKey("F1Md");
        keyOf(machine, slow ? "F1Md" : "FS! ").refuseWrites = 1;
    }
    return machine;
}

struct ScenarioRun {
    CommandRun run;
    // The hand-back's requests start after this many operations of the trace.
    std::size_t handBackFrom;
    std::vector<std::string> ops;
};

// Runs the scenario with `failing` applied to the Mac of the hand-back's run, then checks the
// Mac with `check`.
template <typename Check>
ScenarioRun runScenario(const Scenario& s, const std::function<void(sim::Machine&)>& failing,
                        Check check) {
    sim::Machine machine = baseMachine(s);
    if (s.ending == Ending::autoAfterSetPercent) {
        // Two runs on one Mac, carried from one to the next by its state file; the keys fail in
        // the second.
        test::TempDir dir;
        sim::Options options;
        options.statePath = dir.path() + "/state.json";
        {
            test::SimulatedMac first(machine, options);
            EXPECT_EQ(test::runInProcess(first, {"set-percent", "70"}).status, exitSuccess)
                << s.file;
        }
        failing(machine);
        test::SimulatedMac second(machine, options);
        ScenarioRun result{test::runInProcess(second, {"auto"}), 0,
                           test::smcOperations(second.simulator())};
        check(second, result.run);
        return result;
    }
    failing(machine);
    const bool follows = s.ending == Ending::followStopped;
    // set-percent on the unlock models is stopped in fan 1's hand-over, fan 0 taken; on the
    // others in the pause after the refused write.
    const std::uint64_t stopUs = follows ? 30 * secondUs : s.unlocks ? 3'700 * msUs : 50 * msUs;
    test::SimulatedMac mac(machine, signalAt(stopUs));
    const CommandRun run = follows ? test::runInProcess(mac, {"follow", curve})
                                   : test::runInProcess(mac, {"set-percent", "70"});
    ScenarioRun result{run, 0, test::smcOperations(mac.simulator())};
    const auto signal = std::find(result.ops.begin(), result.ops.end(), "signal 15");
    EXPECT_NE(signal, result.ops.end()) << s.file << ": the run was not stopped";
    result.handBackFrom = static_cast<std::size_t>(signal - result.ops.begin()) + 1;
    check(mac, result.run);
    return result;
}

// The whole hand-back succeeded, and the run says so.
void expectSuccess(const Scenario& s, const test::SimulatedMac& mac, const CommandRun& run,
                   const std::string& context) {
    expectEveryFanBack(mac, s.unlocks, context);
    switch (s.ending) {
    case Ending::autoAfterSetPercent:
        EXPECT_EQ(run.status, exitSuccess) << context;
        EXPECT_EQ(run.standardError, "") << context;
        break;
    case Ending::followStopped:
        EXPECT_EQ(run.status, exitSuccess) << context;
        EXPECT_TRUE(run.standardError.ends_with(followStopped)) << context << run.standardError;
        break;
    case Ending::setPercentInterrupted:
        EXPECT_EQ(run.status, exitSignalBase + SIGTERM) << context;
        EXPECT_TRUE(run.standardError.ends_with(interrupted)) << context << run.standardError;
        break;
    }
    EXPECT_EQ(run.standardError.find("still in manual mode"), std::string::npos) << context;
}

std::string scenarioName(const testing::TestParamInfo<Scenario>& info) {
    const char* const endings[] = {"Auto", "FollowStopped", "SetPercentInterrupted"};
    return test::shippedMachineTestName(info.param.file) + "_" +
           endings[static_cast<int>(info.param.ending)];
}

class HandBack : public testing::TestWithParam<Scenario> {};

// Each request of the clean run's hand-back: the key it names and its number among the requests
// naming that key, counted from 1 as the SMC counts them. A key the machine does not have answers
// "no such key" all the time already, and is left out.
std::vector<std::pair<std::string, std::uint32_t>> requestsOfTheHandBack(const Scenario& s,
                                                                         const ScenarioRun& clean) {
    std::map<std::string, std::uint32_t> before;
    std::vector<std::pair<std::string, std::uint32_t>> requests;
    for (std::size_t i = 0; i < clean.ops.size(); ++i) {
        const auto key = requestedKey(clean.ops[i]);
        if (key && baseMachine(s).findKey(*key) != nullptr) {
            const std::uint32_t number = ++before[*key];
            if (i >= clean.handBackFrom) {
                requests.emplace_back(*key, number);
            }
        }
    }
    return requests;
}

// Every request of the hand-back in turn answers "no such key" once: the fan count, "Ftst", each
// mode key, the force bits and each target key. Each is asked again, and every fan comes back.
TEST_P(HandBack, OneNoSuchKeyAtAnyRequestIsAskedAgain) {
    const Scenario& s = GetParam();
    const ScenarioRun clean = runScenario(
        s, [](sim::Machine&) {},
        [&](const test::SimulatedMac& mac, const CommandRun& run) {
            expectSuccess(s, mac, run, "without a failure");
        });
    const auto handBackRequests = requestsOfTheHandBack(s, clean);
    ASSERT_FALSE(handBackRequests.empty());
    for (const auto& [key, number] : handBackRequests) {
        const std::string context = key + " absent at its request " + std::to_string(number);
        runScenario(
            s,
            [&, key = key, number = number](sim::Machine& machine) {
                keyOf(machine, key).absentCalls = {number};
            },
            [&](const test::SimulatedMac& mac, const CommandRun& run) {
                expectSuccess(s, mac, run, context);
            });
    }
}

// What every hand-back must leave, whatever the SMC answered: no fan in manual mode at a target
// of 0, which stops it; and a run that says the fans are back (its status, its closing line) only
// when every one of them is. Otherwise it says which fan stayed and what to do. With
// `unlockMayStay`, "Ftst" may be left at 1 behind fans that are back: an "auto" that never
// unlocked, to which "Ftst" answers "no such key" at every try, cannot tell it from a Mac
// without one.
void expectTheRule(const Scenario& s, const test::SimulatedMac& mac, const CommandRun& run,
                   const std::string& context, bool unlockMayStay = false) {
    for (const sim::SimKey& key : mac.simulator().machine()->keys) {
        if (!isModeKey(key.name) || key.value[0] != 1) {
            continue;
        }
        const std::string fan = key.name.substr(1, 1);
        for (const char* suffix : {"tg", "Tg"}) {
            if (const sim::SimKey* target =
                    mac.simulator().machine()->findKey("F" + fan + suffix)) {
                EXPECT_NE(
                    std::count(target->value.begin(), target->value.begin() + target->size, 0),
                    static_cast<std::ptrdiff_t>(target->size))
                    << context << ": fan " << fan << " manual at a target of 0";
            }
        }
    }
    const bool claimed =
        s.ending == Ending::autoAfterSetPercent
            ? run.status == exitSuccess
            : run.standardError.find("fans returned to automatic control") != std::string::npos;
    if (claimed) {
        // Back is out of manual mode: a target that could not be cleared behind a fan that reads
        // automatic holds nothing.
        for (const sim::SimKey& key : mac.simulator().machine()->keys) {
            const bool mode = isModeKey(key.name) || key.name == "FS! " ||
                              (s.unlocks && !unlockMayStay && key.name == "Ftst");
            for (std::uint32_t i = 0; mode && i < key.size; ++i) {
                EXPECT_EQ(key.value[i], 0) << context << ": " << key.name << " byte " << i;
            }
        }
        EXPECT_NE(run.status, exitFailure) << context;
    } else {
        EXPECT_EQ(run.status, exitFailure) << context << run.standardError;
        EXPECT_TRUE(run.standardError.find("still") != std::string::npos ||
                    run.standardError.find("could not write Ftst back to 0") != std::string::npos)
            << context << run.standardError;
    }
}

// A key that answers "no such key" for a run of requests (4, 8, 16), starting at each request of
// the hand-back in turn: the whole tries of a lookup, a read-back, a target. The rule holds. A run
// that unlocked never takes "Ftst" for missing; "auto" in a fresh process may.
TEST_P(HandBack, ALastingNoSuchKeyAtAnyRequestKeepsTheRule) {
    const Scenario& s = GetParam();
    const ScenarioRun clean = runScenario(
        s, [](sim::Machine&) {}, [](const test::SimulatedMac&, const CommandRun&) {});
    const auto handBackRequests = requestsOfTheHandBack(s, clean);
    ASSERT_FALSE(handBackRequests.empty());
    for (const auto& [key, number] : handBackRequests) {
        for (const std::uint32_t length : {4u, 8u, 16u}) {
            const std::string context = key + " absent for " + std::to_string(length) +
                                        " requests from its request " + std::to_string(number);
            runScenario(
                s,
                [&, key = key, number = number](sim::Machine& machine) {
                    std::vector<std::uint32_t>& gone = keyOf(machine, key).absentCalls;
                    for (std::uint32_t request = number; request < number + length; ++request) {
                        gone.push_back(request);
                    }
                },
                [&, key = key](const test::SimulatedMac& mac, const CommandRun& run) {
                    expectTheRule(s, mac, run, context,
                                  key == "Ftst" && s.ending == Ending::autoAfterSetPercent);
                });
        }
    }
}

// A take that a stop signal cuts short while its mode key answers "no such key" for a run of 6
// requests, started at each of the key's requests in the take in turn: the mode key may have taken
// the 1 just before. The hand-back goes by the key that took it and says what it cannot confirm;
// a fan it cannot read back out of manual mode turns at the target the take meant, never at a
// target of 0 that it never wrote. A glitch that makes the take fail before the signal ends the
// run as set-percent ends, its fans where it put them.
TEST(HandBackStranding, ATakeCutShortInALastingGlitchKeepsTheRule) {
    for (const Scenario& s : {Scenario{"m1.json", Ending::setPercentInterrupted, false},
                              Scenario{"intel-2015.json", Ending::setPercentInterrupted, false},
                              Scenario{"m3.json", Ending::setPercentInterrupted, true}}) {
        const std::string key = std::string(s.file) == "intel-2015.json" ? "FS! " : "F0Md";
        const ScenarioRun clean = runScenario(
            s, [](sim::Machine&) {}, [](const test::SimulatedMac&, const CommandRun&) {});
        const std::uint32_t inTake = test::requestsNaming(
            std::vector<std::string>(clean.ops.begin(), clean.ops.begin() + clean.handBackFrom),
            key);
        ASSERT_GT(inTake, 0u) << s.file;
        // As runScenario stops set-percent, but a run that the glitch ends first is no fault.
        const std::uint64_t stopUs = s.unlocks ? 3'700 * msUs : 50 * msUs;
        for (std::uint32_t start = 1; start <= inTake + 1; ++start) {
            const std::string context = std::string(s.file) + ": " + key +
                                        " absent for 6 requests from its request " +
                                        std::to_string(start);
            sim::Machine machine = baseMachine(s);
            for (std::uint32_t request = start; request < start + 6; ++request) {
                keyOf(machine, key).absentCalls.push_back(request);
            }
            test::SimulatedMac mac(machine, signalAt(stopUs));
            const CommandRun run = test::runInProcess(mac, {"set-percent", "70"});
            const std::vector<std::string> ops = test::smcOperations(mac.simulator());
            if (std::find(ops.begin(), ops.end(), "signal 15") != ops.end()) {
                expectTheRule(s, mac, run, context);
                continue;
            }
            EXPECT_EQ(run.standardError.find("fans returned"), std::string::npos) << context;
            for (const sim::SimKey& mode : mac.simulator().machine()->keys) {
                if (isModeKey(mode.name) && mode.value[0] == 1) {
                    const sim::SimKey& target = mac.key("F" + mode.name.substr(1, 1) + "Tg");
                    EXPECT_NE(
                        std::count(target.value.begin(), target.value.begin() + target.size, 0),
                        static_cast<std::ptrdiff_t>(target.size))
                        << context << ": " << mode.name << " manual at a target of 0";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShippedMacs, HandBack,
    testing::Values(Scenario{"m1.json", Ending::autoAfterSetPercent, false},
                    Scenario{"m1.json", Ending::followStopped, false},
                    Scenario{"m1.json", Ending::setPercentInterrupted, false},
                    Scenario{"m3.json", Ending::autoAfterSetPercent, true},
                    Scenario{"m3.json", Ending::followStopped, true},
                    Scenario{"m3.json", Ending::setPercentInterrupted, true},
                    Scenario{"intel-2015.json", Ending::autoAfterSetPercent, false},
                    Scenario{"intel-2015.json", Ending::followStopped, false},
                    Scenario{"intel-2015.json", Ending::setPercentInterrupted, false}),
    scenarioName);

// The tries cost nothing while nothing fails: auto after set-percent makes no pause on any shipped
// Mac with fans, and neither does the hand-back at the end of follow.
TEST(HandBackPauses, NoneWhileNothingFails) {
    for (const std::string& file : test::shippedMachinesWithFans()) {
        const bool unlocks = test::shippedMachine(file).thermalManager.has_value();
        for (const Ending ending : {Ending::autoAfterSetPercent, Ending::followStopped}) {
            const Scenario s{file.c_str(), ending, unlocks};
            const ScenarioRun run = runScenario(
                s, [](sim::Machine&) {},
                [&](const test::SimulatedMac& mac, const CommandRun& commandRun) {
                    expectSuccess(s, mac, commandRun, file);
                });
            const auto pause =
                std::find_if(run.ops.begin() + run.handBackFrom, run.ops.end(),
                             [](const std::string& op) { return op.starts_with("pause "); });
            EXPECT_EQ(pause, run.ops.end()) << file << " " << static_cast<int>(ending);
        }
    }
}

// The faults that left fans in manual mode, each with the machine edit that showed it.
TEST(HandBackStranding, AModeKeyAbsentOnceAtAutoStillGivesTheFanBack) {
    for (const char* file : {"m1.json", "intel-2015.json"}) {
        const Scenario s{file, Ending::autoAfterSetPercent, false};
        const std::string key = std::string(file) == "m1.json" ? "F0Md" : "FS! ";
        runScenario(
            s, [&](sim::Machine& machine) { keyOf(machine, key).absentCalls = {1}; },
            [&](const test::SimulatedMac& mac, const CommandRun& run) {
                expectSuccess(s, mac, run, std::string(file) + ", " + key + " absent once");
            });
    }
}

// FNum's requests 1 and 2 are the run's first, the count read once; a third, by a take or by the
// hand-back, would find no such key.
TEST(HandBackStranding, FollowGivesBackWhatItTookWithoutAskingForTheFanCountAgain) {
    for (const std::string& file : test::shippedMachinesWithFans()) {
        sim::Machine machine = test::shippedMachine(file);
        keyOf(machine, "FNum").absentCalls = {3};
        test::SimulatedMac mac(machine, signalAt(30 * secondUs));
        const CommandRun run = test::runInProcess(mac, {"follow", curve});
        EXPECT_EQ(run.status, exitSuccess) << file;
        EXPECT_TRUE(run.standardError.ends_with(followStopped)) << file << run.standardError;
        expectEveryFanBack(mac, machine.thermalManager.has_value(), file);
    }
}

// Two single misses of the fan count anywhere in its first requests (its first read and the
// tries after it): the count is tried again as the hand-back tries it, and follow runs on until
// its stop, with every fan back. Before, a miss at the first read and one at the take ended the
// run with status 1.
TEST(HandBackStranding, TwoFanCountMissesDoNotEndFollow) {
    for (std::uint32_t first = 1; first <= 4; ++first) {
        for (std::uint32_t second = first + 1; second <= 6; ++second) {
            const std::string context =
                "FNum absent at " + std::to_string(first) + " and " + std::to_string(second);
            sim::Machine machine = test::shippedMachine("m1.json");
            keyOf(machine, "FNum").absentCalls = {first, second};
            test::SimulatedMac mac(machine, signalAt(30 * secondUs));
            const CommandRun run = test::runInProcess(mac, {"follow", curve});
            EXPECT_EQ(run.status, exitSuccess) << context << run.standardError;
            EXPECT_TRUE(run.standardError.ends_with(followStopped)) << context << run.standardError;
            expectEveryFanBack(mac, false, context);
        }
    }
}

TEST(HandBackStranding, FtstAbsentOnceAtTheEndOfFollowIsLockedAgain) {
    sim::Machine machine = test::shippedMachine("m3.json");
    keyOf(machine, "Ftst").absentCalls = {11};
    test::SimulatedMac mac(machine, signalAt(30 * secondUs));
    const CommandRun run = test::runInProcess(mac, {"follow", curve});
    EXPECT_EQ(run.status, exitSuccess);
    EXPECT_TRUE(run.standardError.ends_with(followStopped)) << run.standardError;
    expectEveryFanBack(mac, true, "m3");
}

// A key gone for good in the hand-back: the fan may still be in manual mode, so it keeps its
// target, and the run says what stayed and what to do instead of claiming the fans back.
TEST(HandBackStranding, AKeyGoneForGoodKeepsItsTargetAndTheRunSaysSo) {
    struct Case {
        const char* file;
        const char* gone;
        const char* target; // the target key that must keep its value
    };
    const Case cases[] = {
        {"m1.json", "F0Md", "F0Tg"},
        {"intel-2015.json", "FS! ", "F0Tg"},
    };
    for (const Case& c : cases) {
        const Scenario s{c.file, Ending::followStopped, false};
        // The key's requests before the signal: it is gone from the next one on.
        const ScenarioRun clean = runScenario(
            s, [](sim::Machine&) {}, [](const test::SimulatedMac&, const CommandRun&) {});
        std::uint32_t before = 0;
        for (std::size_t i = 0; i < clean.handBackFrom; ++i) {
            before += requestedKey(clean.ops[i]) == std::optional<std::string>(c.gone) ? 1 : 0;
        }
        runScenario(
            s,
            [&](sim::Machine& machine) {
                sim::SimKey& key = keyOf(machine, c.gone);
                for (std::uint32_t request = before + 1; request < before + 10'000; ++request) {
                    key.absentCalls.push_back(request);
                }
            },
            [&](const test::SimulatedMac& mac, const CommandRun& run) {
                EXPECT_EQ(run.status, exitFailure) << c.file;
                EXPECT_TRUE(run.standardError.ends_with(
                    test::lines::mayBeManualLine(0) + "\n" +
                    test::lines::closingLine(test::lines::followStoppedCause, false) + "\n"))
                    << c.file << run.standardError;
                const sim::SimKey& target = mac.key(c.target);
                EXPECT_NE(std::count(target.value.begin(), target.value.begin() + target.size, 0),
                          static_cast<std::ptrdiff_t>(target.size))
                    << c.file << ": " << c.target << " was cleared";
            });
    }
}

// follow on the Macs whose fans a system daemon holds: a second sleep and wake in the middle of the
// unlock that takes a fan back after the first, and a wake in the middle of the first unlock.
// The unlock is started again, and a fan that could not be taken is tried again at each
// interval, until the stop.
TEST(FollowTroubles, WakesInTheMiddleOfAnUnlockDoNotEndTheRun) {
    struct Case {
        const char* file;
        std::vector<std::uint64_t> wakesMs;
    };
    const Case cases[] = {
        {"m2.json", {20'000, 22'001}},
        {"m3.json", {20'000, 22'001}},
        {"m3.json", {1'000}}, // fan 0's first hand-over: the run starts without it
    };
    for (const Case& c : cases) {
        sim::Options options = signalAt(60 * secondUs);
        for (const std::uint64_t ms : c.wakesMs) {
            options.wakesUs.push_back(ms * msUs);
        }
        test::SimulatedMac mac(test::shippedMachine(c.file), options);
        const CommandRun run = test::runInProcess(mac, {"follow", curve});
        const std::string context =
            std::string(c.file) + " waking at " + std::to_string(c.wakesMs.front()) + " ms";
        EXPECT_EQ(run.status, exitSuccess) << context << run.standardError;
        EXPECT_NE(run.standardError.find("follow: fan 0 taken back into manual mode\n"),
                  std::string::npos)
            << context << run.standardError;
        EXPECT_TRUE(run.standardError.ends_with(followStopped)) << context;
        expectEveryFanBack(mac, true, context);
        // Fan 0 was held again: the last target written to it before the stop was the level's.
        const std::vector<std::string> ops = test::smcOperations(mac.simulator());
        const auto signal = std::find(ops.begin(), ops.end(), "signal 15");
        const auto lastTarget =
            std::find_if(std::make_reverse_iterator(signal), ops.rend(),
                         [](const std::string& op) { return op.starts_with("write F0Tg "); });
        ASSERT_NE(lastTarget, ops.rend()) << context;
        EXPECT_NE(*lastTarget, "write F0Tg 00 00 00 00") << context;
    }
}

// A sensor in use that climbs above 150 °C is the hottest there is: it counts as 150 °C, and the
// fans stay at the top of the curve, instead of following the next-hottest sensor down.
TEST(FollowTroubles, ASensorAbove150CountsAs150) {
    sim::Machine machine = test::shippedMachine("m3.json");
    machine.thermal->sensorOffsetsC["Tp01"] += 100;
    sim::Options options = signalAt(20 * 60 * secondUs);
    options.load = {{.watts = 40, .atUs = 0}};
    test::SimulatedMac mac(machine, options);
    const CommandRun run = test::runInProcess(mac, {"follow", curve});
    EXPECT_EQ(run.status, exitSuccess);
    const std::string counted = "follow: Tp01 reads ";
    const std::size_t first = run.standardError.find(counted);
    ASSERT_NE(first, std::string::npos) << run.standardError;
    // Said once while it stays above 150 °C.
    EXPECT_EQ(run.standardError.find(counted, first + 1), std::string::npos);
    EXPECT_NE(run.standardError.find(" °C, counted as 150 °C\n", first), std::string::npos);
    // Every level from then on is the top of the curve.
    std::size_t line = run.standardError.find("follow: ", first + 1);
    for (; line != std::string::npos; line = run.standardError.find("follow: ", line + 1)) {
        const std::size_t end = run.standardError.find('\n', line);
        const std::string text = run.standardError.substr(line, end - line);
        EXPECT_TRUE(!text.ends_with(" %") || text.ends_with("fans at 100 %")) << text;
    }
}

} // namespace
} // namespace aeridon
