// follow beside the system's own control of the fans. --auto-below on the shipped M3, whose fans
// stand still while the system has them and the die is cool: a cool Mac left alone, a load step
// that takes the fans exactly as set-percent takes them, and the cooling that gives them back
// exactly as auto does. And firmware that keeps taking the fans back. In process under the virtual
// clock, so that the same simulated Mac can be read once the run has ended.
#include "cli/dispatch.h"
#include "sim/machine.h"
#include "support/bytes.h"
#include "support/command_line.h"
#include "support/requests.h"
#include "support/shipped_machines.h"
#include "support/simulated_mac.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint64_t secondUs = 1'000'000;
constexpr std::uint64_t minuteUs = 60 * secondUs;

const std::vector<const char*> service = {"follow", "50:0,70:40,85:100", "--auto-below",
                                          "55",     "--hysteresis",      "3"};
const std::string interval = "pause 2000000";
const std::string stopped = "aeridon: follow stopped, fans returned to automatic control\n";

sim::Options stopAt(std::uint64_t atUs, std::vector<sim::LoadStep> load = {}) {
    sim::Options options;
    options.signal = sim::ScheduledSignal{.number = SIGTERM, .atUs = atUs};
    options.load = std::move(load);
    return options;
}

// The operations from `from` up to the next interval's pause, with the values of target writes
// left out: they are the level's, which differs between runs.
std::vector<std::string> segment(const std::vector<std::string>& ops,
                                 std::vector<std::string>::const_iterator from) {
    std::vector<std::string> found;
    for (auto op = from; op != ops.end() && *op != interval && *op != "signal 15"; ++op) {
        // "write F0Tg 00 00 fa 44": the key's last two letters, then the value.
        const bool target = op->starts_with("write F") && op->size() > 10 &&
                            (op->substr(8, 2) == "Tg" || op->substr(8, 2) == "tg");
        found.push_back(target ? op->substr(0, 10) : *op);
    }
    return found;
}

// The writes among `ops`, and the reads of mode keys that confirm them.
std::vector<std::string> writesOf(const std::vector<std::string>& ops) {
    std::vector<std::string> found;
    for (const std::string& op : ops) {
        const bool modeRead =
            op.starts_with("read F") && (op.ends_with("Md") || op.ends_with("md"));
        if (op.starts_with("write ") || modeRead) {
            found.push_back(op);
        }
    }
    return found;
}

// The first request of a take of every fan once the fan count is known: the look for fan 0's
// minimum, the first end of its range.
const std::string firstTakeRequest = "info F0Mn";

// The first request for the fan count at or after `from`.
std::vector<std::string>::const_iterator countRead(const std::vector<std::string>& ops,
                                                   std::vector<std::string>::const_iterator from) {
    return std::find(from, ops.end(), "info FNum");
}

bool fansStill(const test::SimulatedMac& mac) {
    return test::floatFrom(mac.key("F0Ac").value) == 0 &&
           test::floatFrom(mac.key("F1Ac").value) == 0;
}

// An hour of an idle M3: the system keeps its fans stopped, and follow leaves them to it. Every
// interval reads the cpu sensors and nothing else; nothing is written until the stop, which
// gives every fan back as every end does.
TEST(AutoBelow, AnIdleMacIsLeftSilentForAnHour) {
    test::SimulatedMac mac(test::shippedMachine("m3.json"), stopAt(60 * minuteUs));
    const test::CommandRun run = test::runInProcess(mac, service);
    EXPECT_EQ(run.status, exitSuccess);
    ASSERT_TRUE(run.standardError.starts_with(
        "follow: cpu: 6 sensors, hottest now Tp0D (CPU performance core)\nfollow: Tp0D "))
        << run.standardError;
    EXPECT_TRUE(run.standardError.ends_with(" °C, fans under automatic control\n" + stopped))
        << run.standardError;
    const std::vector<std::string> ops = test::smcOperations(mac.simulator());
    const auto signal = std::find(ops.begin(), ops.end(), "signal 15");
    ASSERT_NE(signal, ops.end());
    const auto firstInterval = std::find(ops.begin(), signal, interval);
    EXPECT_EQ(std::count(firstInterval, signal, interval), 1800);
    for (auto op = firstInterval; op != signal; ++op) {
        EXPECT_TRUE(*op == interval || (op->starts_with("read T") && op->size() == 9)) << *op;
    }
    EXPECT_TRUE(fansStill(mac));
    EXPECT_EQ(mac.key("Ftst").value[0], 0);
}

// A 30 W load takes the fans once the hottest cpu sensor reaches 55 °C, with the very requests of
// set-percent, the unlock's hand-over included, but for the fan count, which the run read once at
// its start; when the load ends and the Mac cools below 52 °C, they are given back with the very
// requests of auto.
TEST(AutoBelow, ALoadTakesTheFansAsSetPercentAndTheCoolingGivesThemBackAsAuto) {
    test::SimulatedMac mac(test::shippedMachine("m3.json"),
                           stopAt(30 * minuteUs, {{.watts = 30, .atUs = 1 * minuteUs},
                                                  {.watts = 7, .atUs = 15 * minuteUs}}));
    const test::CommandRun run = test::runInProcess(mac, service);
    EXPECT_EQ(run.status, exitSuccess) << run.standardError;
    const std::vector<std::string> ops = test::smcOperations(mac.simulator());
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 2),
              (std::vector<std::string>{"info FNum", "read FNum"}));
    const auto firstInterval = std::find(ops.begin(), ops.end(), interval);
    const auto take = std::find(firstInterval, ops.end(), firstTakeRequest);
    ASSERT_NE(take, ops.end());
    // Neither the take nor the give-back asks for the fan count again; the give-back starts with
    // fan 0's mode key, which the take found.
    EXPECT_EQ(countRead(ops, ops.begin() + 2), ops.end());
    const auto handBack = std::find(take, ops.end(), "write F0Md 00");
    ASSERT_NE(handBack, ops.end());

    // set-percent and auto on an M3 of their own, carried from one to the other by a state file.
    test::TempDir dir;
    sim::Options options;
    options.statePath = dir.path() + "/state.json";
    std::vector<std::string> setPercentOps;
    {
        test::SimulatedMac setting(test::shippedMachine("m3.json"), options);
        EXPECT_EQ(test::runInProcess(setting, {"set-percent", "20"}).status, exitSuccess);
        setPercentOps = test::smcOperations(setting.simulator());
    }
    test::SimulatedMac releasing(test::shippedMachine("m3.json"), options);
    EXPECT_EQ(test::runInProcess(releasing, {"auto"}).status, exitSuccess);
    const std::vector<std::string> autoOps = test::smcOperations(releasing.simulator());

    // set-percent reads the fan count, then takes the fans as follow does.
    const auto setPercentTake = countRead(setPercentOps, setPercentOps.begin()) + 2;
    ASSERT_LT(setPercentTake, setPercentOps.end());
    EXPECT_EQ(*setPercentTake, firstTakeRequest);
    EXPECT_EQ(segment(ops, take), segment(setPercentOps, setPercentTake));
    EXPECT_NE(std::find(take, handBack, "write Ftst 01"), handBack);
    // The give-back writes what auto writes, in the same order: each mode read back as
    // automatic before its target is cleared, then Ftst.
    EXPECT_EQ(writesOf(segment(ops, handBack)), writesOf(segment(autoOps, autoOps.begin())));
    // Then the fans are the system's again: the line, and intervals that read the sensors alone.
    EXPECT_NE(run.standardError.find(" °C, fans under automatic control\n", 1), std::string::npos);
    const auto afterHandBack = std::find(handBack, ops.end(), interval);
    const auto signal = std::find(ops.begin(), ops.end(), "signal 15");
    for (auto op = afterHandBack; op != signal; ++op) {
        EXPECT_TRUE(*op == interval || op->starts_with("read T")) << *op;
    }
    EXPECT_TRUE(run.standardError.ends_with(stopped));
    EXPECT_EQ(mac.key("Ftst").value[0], 0);
}

// The give-back to the system while the key that holds a fan's manual mode answers "no such key"
// for 4 requests (every try of one request), from each of its requests in the give-back in turn,
// on the Intel 2015, whose system keeps its fan at its minimum: the fan never stands still, the
// run says the fans are back only once they are, tries again at the next interval, and ends
// with every fan back. Before, the give-back cleared the target under a fan still in manual
// mode, which then stood at 0 RPM for the whole of the system's turn.
TEST(AutoBelow, AGiveBackUnderALastingGlitchNeverStopsAFan) {
    const std::vector<sim::LoadStep> load = {{.watts = 30, .atUs = 1 * minuteUs},
                                             {.watts = 7, .atUs = 15 * minuteUs}};
    const auto options = [&] {
        sim::Options chosen = stopAt(40 * minuteUs, load);
        chosen.samplePeriodUs = 1 * secondUs;
        return chosen;
    };
    // The requests about the force bits before the give-back, and in it, on a run without the
    // glitch: the give-back is the first write that clears them.
    sim::Machine clean = test::shippedMachine("intel-2015.json");
    std::uint32_t before = 0;
    std::uint32_t inGiveBack = 0;
    {
        test::SimulatedMac mac(clean, options());
        ASSERT_EQ(test::runInProcess(mac, service).status, exitSuccess);
        const std::vector<std::string> ops = test::smcOperations(mac.simulator());
        const auto take = std::find(ops.begin(), ops.end(), firstTakeRequest);
        const auto giveBack = std::find(take, ops.end(), "write FS!  00 00");
        ASSERT_NE(giveBack, ops.end());
        // It starts with the force bits' key information and ends at the next interval's pause.
        const auto starts = giveBack - 2;
        const auto after = std::find(giveBack, ops.end(), interval);
        before = test::requestsNaming(std::vector<std::string>(ops.begin(), starts), "FS! ");
        inGiveBack = test::requestsNaming(std::vector<std::string>(starts, after), "FS! ");
    }
    for (std::uint32_t start = before + 1; start <= before + inGiveBack; ++start) {
        SCOPED_TRACE("FS! gone for 4 requests from request " + std::to_string(start));
        sim::Machine machine = clean;
        for (std::uint32_t request = start; request < start + 4; ++request) {
            machine.findKey("FS! ")->absentCalls.push_back(request);
        }
        test::SimulatedMac mac(machine, options());
        const test::CommandRun run = test::runInProcess(mac, service);
        EXPECT_EQ(run.status, exitSuccess) << run.standardError;
        EXPECT_TRUE(run.standardError.ends_with(stopped)) << run.standardError;
        EXPECT_NE(run.standardError.find(" °C, fans under automatic control\n", 1),
                  std::string::npos);
        for (const sim::TraceEvent& event : mac.simulator().trace()) {
            if (event.kind == sim::TraceEvent::Kind::sample && event.tUs > 2 * minuteUs) {
                ASSERT_FALSE(event.fansRpm.empty());
                EXPECT_GT(event.fansRpm[0], 0) << "at " << event.tUs << " us";
            }
        }
        EXPECT_EQ(mac.key("FS! ").value[1], 0);
    }
}

// A Mac whose firmware takes a fan out of manual mode 10 s after it entered it: follow takes it
// back at the next interval, over and over, until the sixth time within 10 minutes tells it that
// the system will not leave the fans to it. Every fan goes back, and the run fails.
TEST(SystemThatKeepsTheFans, EndsFollowWithEveryFanBack) {
    for (const char* file : {"m1.json", "m3.json", "intel-2015.json"}) {
        sim::Machine machine = test::shippedMachine(file);
        ASSERT_TRUE(machine.automatic) << file;
        machine.automatic->reclaimMs = 10'000;
        test::SimulatedMac mac(machine, stopAt(60 * minuteUs));
        const test::CommandRun run = test::runInProcess(mac, {"follow", "50:0,70:40,85:100"});
        EXPECT_EQ(run.status, exitFailure) << file;
        const std::string taken = "taken back into manual mode\n";
        std::size_t takeBacks = 0;
        for (std::size_t at = run.standardError.find(taken); at != std::string::npos;
             at = run.standardError.find(taken, at + 1)) {
            ++takeBacks;
        }
        EXPECT_GE(takeBacks, 6u) << file;
        EXPECT_TRUE(run.standardError.ends_with(
            "aeridon: the system keeps taking fan 0 back, fans returned to automatic control\n"))
            << file << ": " << run.standardError;
        // It ended long before the stop, within the first ten minutes.
        const std::vector<std::string> ops = test::smcOperations(mac.simulator());
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "signal 15"), 0) << file;
        EXPECT_LT(mac.simulator().nowMicroseconds(), 10 * minuteUs) << file;
        for (const sim::SimKey& key : mac.simulator().machine()->keys) {
            const bool modeKey = key.name.size() == 4 && key.name[0] == 'F' &&
                                 (key.name.ends_with("Md") || key.name.ends_with("md"));
            if (modeKey || key.name == "FS! ") {
                EXPECT_EQ(key.value[0] | key.value[1], 0) << file << ": " << key.name;
            }
        }
    }
}

} // namespace
} // namespace aeridon
