// follow on the shipped simulated Macs under the virtual clock: a load that heats the die, a
// temperature that swings, a sleep and wake, a stop signal, a sensor that goes away, and
// arguments that are wrong. The thermal comparisons run the command line in process, so that the
// same simulated Mac can be read once it has ended; the rest run the built tool.
#include "cli/dispatch.h"
#include "sim/machine.h"
#include "sim/wire_block.h"
#include "state_file.h"
#include "support/bytes.h"
#include "support/run_tool.h"
#include "support/shipped_machines.h"
#include "support/simulated_mac.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "trace_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint64_t secondUs = 1'000'000;
constexpr std::uint64_t minuteUs = 60 * secondUs;
constexpr std::uint64_t hourUs = 60 * minuteUs;

const std::string curve = "50:0,70:40,85:100";
const std::string stopped = "aeridon: follow stopped, fans returned to automatic control";

double curvePercent(double celsius) {
    if (celsius <= 50) {
        return 0;
    }
    if (celsius <= 70) {
        return (celsius - 50) * 2;
    }
    return celsius >= 85 ? 100 : 40 + (celsius - 70) * 4;
}

// What the simulated SMC answered and took, with its time.
struct TimedRequest {
    std::uint64_t tUs;
    std::string key;
    sim::WireCommand command;
    bool accepted;
    test::Bytes value; // the reply's value for a read, the request's for a write
};

std::vector<TimedRequest> requests(const sim::Simulator& simulator) {
    std::vector<TimedRequest> found;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind != sim::TraceEvent::Kind::structCall ||
            event.request.size() != sim::wireBlockSize ||
            event.reply.size() != sim::wireBlockSize) {
            continue;
        }
        const sim::WireBlock request(event.request);
        const sim::WireBlock reply(event.reply);
        const auto command = static_cast<sim::WireCommand>(request.command());
        const auto value = command == sim::WireCommand::read ? reply.value() : request.value();
        found.push_back({event.tUs, sim::unpackName(request.key()), command,
                         event.kr == 0 && reply.result() == 0,
                         test::Bytes(value.begin(), value.end())});
    }
    return found;
}

// The hottest reading of the keys beginning `prefix` (flt sensors) at or after `fromUs`, per
// reading time.
std::vector<double> hottestReadings(const sim::Simulator& simulator, const std::string& prefixes,
                                    std::uint64_t fromUs) {
    std::vector<std::pair<std::uint64_t, double>> readings;
    for (const TimedRequest& r : requests(simulator)) {
        const bool sensor = r.key.size() == 4 && r.key[0] == 'T' &&
                            prefixes.find(r.key.substr(0, 2)) != std::string::npos;
        if (r.tUs < fromUs || !sensor || r.command != sim::WireCommand::read || !r.accepted) {
            continue;
        }
        const double celsius = test::floatFrom(r.value);
        if (!readings.empty() && readings.back().first == r.tUs) {
            readings.back().second = std::max(readings.back().second, celsius);
        } else {
            readings.emplace_back(r.tUs, celsius);
        }
    }
    std::vector<double> hottest;
    for (const auto& reading : readings) {
        hottest.push_back(reading.second);
    }
    return hottest;
}

// The target writes from `fromUs` until before `untilUs`.
int targetWrites(const sim::Simulator& simulator, std::uint64_t fromUs, std::uint64_t untilUs) {
    int writes = 0;
    for (const TimedRequest& r : requests(simulator)) {
        writes += r.tUs >= fromUs && r.tUs < untilUs && r.command == sim::WireCommand::write &&
                          (r.key == "F0Tg" || r.key == "F1Tg")
                      ? 1
                      : 0;
    }
    return writes;
}

// The command line in process on `mac`, as main runs it.
int runInProcess(std::vector<const char*> args) {
    SMC smc;
    return runCommandLine(args, smc);
}

// The hottest cpu sensor of the M3 as it reads now.
double hottestCpuNow() {
    SMC smc;
    EXPECT_TRUE(smc.open());
    double hottest = -300;
    for (const char* key : {"Tp01", "Tp05", "Tp09", "Tp0D", "Te05", "Te0L"}) {
        const auto value = smc.readKey(key);
        EXPECT_TRUE(value) << key;
        if (value) {
            hottest = std::max<double>(hottest, test::floatFrom(value->bytes()));
        }
    }
    return hottest;
}

// The level lines printed at or after `fromUs`.
std::vector<std::string> levelLines(const sim::Simulator& simulator, std::uint64_t fromUs) {
    std::vector<std::string> lines;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind == sim::TraceEvent::Kind::output && event.tUs >= fromUs &&
            event.line.starts_with("follow: T")) {
            lines.push_back(event.line);
        }
    }
    return lines;
}

// A 30 W load from the first minute on: the level climbs along the curve, step by step, to where
// the fans hold the die; an hour later it is more than 10 °C cooler than the same M3 left to the
// system, which keeps it hot and quiet (Tp0D near 77.4 °C against 89.6 °C, the system's fans a
// seventh of the way up their range). (Before the load, the fans at their minimum cool the idle
// die a little, and the level falls past the hysteresis.)
TEST(FollowThermal, ALoadStepRaisesTheLevelAlongTheCurveAndSettlesCoolerThanAuto) {
    sim::Options options;
    options.load = {{.watts = 30, .atUs = minuteUs}};
    options.signal = sim::ScheduledSignal{SIGTERM, hourUs};
    test::SimulatedMac following(test::shippedMachine("m3.json"), options);
    ASSERT_EQ(runInProcess({"follow", curve.c_str()}), exitSuccess);
    const double followed = hottestCpuNow();

    const std::vector<std::string> levels = levelLines(following.simulator(), minuteUs);
    ASSERT_GE(levels.size(), 5U) << test::standardError(following.simulator());
    double previous = -1;
    for (const std::string& line : levels) {
        double celsius = 0;
        double percent = 0;
        char key[5] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "follow: %4s %lf °C, fans at %lf %%", key, &celsius,
                              &percent),
                  3)
            << line;
        // Each level is the curve at its reading, and a load step only raises it. Both numbers
        // are shown to a tenth, and the curve climbs 4 % per degree at most.
        EXPECT_NEAR(percent, curvePercent(celsius), 0.25) << line;
        EXPECT_GE(percent, previous) << line;
        previous = percent;
    }
    EXPECT_GT(previous, 40) << "the level should climb well up the curve";
    EXPECT_LT(previous, 100);

    options.signal.reset();
    test::SimulatedMac automatic(test::shippedMachine("m3.json"), options);
    ASSERT_EQ(runInProcess({"auto"}), exitSuccess);
    automatic.simulator().pause(static_cast<std::uint32_t>(hourUs / 2));
    automatic.simulator().pause(static_cast<std::uint32_t>(hourUs / 2));
    const double unattended = hottestCpuNow();
    EXPECT_LT(followed, unattended - 10) << "followed " << followed << ", auto " << unattended;
    EXPECT_GT(unattended, 85);
    EXPECT_LT(unattended, 100);
    EXPECT_LT(followed, 80);
}

// Under a load that changes every 20 s the die swings by a degree or two: less than the 3 °C of
// hysteresis, so once the level has settled no target is written; without hysteresis the same
// swings move the fans all the time.
TEST(FollowThermal, ASwingSmallerThanTheHysteresisWritesNoTarget) {
    const auto settleUs = 20 * minuteUs;
    const auto watchUs = 10 * minuteUs;
    sim::Options options;
    for (std::uint64_t at = 0; at < settleUs + watchUs; at += 20 * secondUs) {
        options.load.push_back(
            {.watts = (at / (20 * secondUs)) % 2 == 0 ? 20.0 : 24.0, .atUs = at});
    }
    options.signal = sim::ScheduledSignal{SIGTERM, settleUs + watchUs};
    struct Case {
        const char* hysteresis;
        bool writes;
    };
    for (const Case c : {Case{"3", false}, Case{"0", true}}) {
        test::SimulatedMac mac(test::shippedMachine("m3.json"), options);
        ASSERT_EQ(runInProcess({"follow", curve.c_str(), "--hysteresis", c.hysteresis}),
                  exitSuccess);
        // The swing itself: real, and smaller than the hysteresis.
        const std::vector<double> readings = hottestReadings(mac.simulator(), "TpTe", settleUs);
        ASSERT_FALSE(readings.empty());
        const auto [low, high] = std::minmax_element(readings.begin(), readings.end());
        EXPECT_GT(*high - *low, 0.5) << c.hysteresis;
        EXPECT_LT(*high - *low, 3) << c.hysteresis;
        // The hand-back at the signal clears the targets: that is not the level's doing.
        EXPECT_EQ(targetWrites(mac.simulator(), settleUs, settleUs + watchUs) > 0, c.writes)
            << "hysteresis " << c.hysteresis;
    }
}

class FollowRun : public testing::Test {
  protected:
    std::string path(const char* name) const { return dir_.file(name); }

    std::vector<std::string> environment(const std::string& machine,
                                         const std::vector<std::string>& more = {}) const {
        std::vector<std::string> env{"AERIDON_SIM_CLOCK=virtual",
                                     "AERIDON_SIM_STATE=" + path("state.json"),
                                     "AERIDON_SIM_TRACE=" + path("trace.jsonl"),
                                     "AERIDON_SIM_MACHINE=" + test::sourcePath(machine)};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // A key's value as the state file left it: what the next run would find.
    std::string stateOf(const std::string& key) const {
        return test::stateOf(path("state.json"), key);
    }

    std::vector<std::string> traced() const {
        std::vector<std::string> events;
        for (const test::TracedEvent& event : test::readTraceFile(path("trace.jsonl"))) {
            events.push_back(event.what);
        }
        return events;
    }

    test::TempDir dir_;
};

std::string lastLine(const std::string& text) {
    const std::size_t end = text.size() - 1;
    const std::size_t start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

// Every fan of the machine in automatic mode with its target cleared, and on the unlock models
// Ftst 0: what auto leaves.
struct GivenBack {
    const char* machine;
    std::vector<std::string> zeroKeys; // mode keys, targets, Ftst or the force bits
};

const GivenBack shipped[] = {
    {"sim/machines/m1.json", {"F0Md", "F0Tg", "F1Md", "F1Tg"}},
    {"sim/machines/m2.json", {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst"}},
    {"sim/machines/m3.json", {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst"}},
    {"sim/machines/intel-2015.json", {"FS! ", "F0Tg"}},
    {"sim/machines/intel-t2-2018.json", {"F0Md", "F0Tg"}},
    {"sim/machines/m1-mini.json", {"F0Md", "F0Tg"}},
    {"sim/machines/m2-studio.json", {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst"}},
};

bool allZero(const std::string& hex) {
    return !hex.empty() && hex.find_first_not_of("0 ") == std::string::npos;
}

// Sleep takes the fans back; follow takes them again, unlocking again where the model needs it,
// and at the end gives them back as always.
TEST_F(FollowRun, AWakeIsRecoveredOnEveryShippedMac) {
    for (const GivenBack& mac : shipped) {
        std::remove(path("state.json").c_str());
        std::remove(path("trace.jsonl").c_str());
        const test::ToolRun run = test::runTool(
            {"follow", curve, "--sensor", "hottest"},
            environment(mac.machine, {"AERIDON_SIM_LOAD=20@0", "AERIDON_SIM_EVENT=wake@60000",
                                      "AERIDON_SIM_SIGNAL=TERM@120000"}));
        EXPECT_EQ(run.status, 0) << mac.machine << ":\n" << run.standardError;
        EXPECT_NE(run.standardError.find("follow: fan 0 taken back into manual mode\n"),
                  std::string::npos)
            << mac.machine << ":\n"
            << run.standardError;
        EXPECT_EQ(lastLine(run.standardError), stopped) << mac.machine;
        const std::vector<std::string> events = traced();
        const auto wake = std::find(events.begin(), events.end(), "wake");
        ASSERT_NE(wake, events.end()) << mac.machine;
        const std::vector<std::string> afterWake(wake, events.end());
        const bool unlocks =
            std::find(mac.zeroKeys.begin(), mac.zeroKeys.end(), "Ftst") != mac.zeroKeys.end();
        // The unlock is written again after the wake, before fan 0 is taken back.
        const auto unlock = std::find(afterWake.begin(), afterWake.end(), "write Ftst 01");
        const auto takenBack = std::find(afterWake.begin(), afterWake.end(),
                                         "stderr follow: fan 0 taken back into manual mode");
        EXPECT_EQ(unlock != afterWake.end() && unlock < takenBack, unlocks) << mac.machine;
        for (const std::string& key : mac.zeroKeys) {
            EXPECT_TRUE(allZero(stateOf(key))) << mac.machine << " " << key << " " << stateOf(key);
        }
    }
}

// SIGTERM is how launchctl stops the service: at any moment, in the unlock's wait as deep into
// a run, every fan ends automatic, Ftst 0, status 0.
TEST_F(FollowRun, SigtermLeavesEveryFanAutomaticAndSucceeds) {
    for (const char* at : {"1500", "10000", "3600000"}) {
        std::remove(path("state.json").c_str());
        const test::ToolRun run = test::runTool(
            {"follow", curve},
            environment("sim/machines/m3.json",
                        {"AERIDON_SIM_LOAD=30@0", std::string("AERIDON_SIM_SIGNAL=TERM@") + at}));
        EXPECT_EQ(run.status, 0) << at << ":\n" << run.standardError;
        EXPECT_EQ(lastLine(run.standardError), stopped) << at;
        for (const char* key : {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst"}) {
            EXPECT_TRUE(allZero(stateOf(key))) << at << " " << key << " " << stateOf(key);
        }
    }
}

// A sensor that stops answering: three readings, then every fan goes back and the run fails.
TEST_F(FollowRun, ASensorThatDisappearsEndsInAutomaticControl) {
    sim::Machine machine = test::shippedMachine("m3.json");
    // Tp0D's requests: its information, the reading that found it, then one per interval.
    machine.findKey("Tp0D")->absentCalls = {10, 11, 12};
    test::writeFile(path("machine.json"), sim::formatMachine(machine));
    std::vector<std::string> env = environment("sim/machines/m3.json");
    env.back() = "AERIDON_SIM_MACHINE=" + path("machine.json");
    env.push_back("AERIDON_SIM_SIGNAL=TERM@3600000");
    const test::ToolRun run = test::runTool({"follow", curve, "--sensor", "Tp0D"}, env);
    EXPECT_EQ(run.status, 1) << run.standardError;
    EXPECT_EQ(lastLine(run.standardError),
              "aeridon: lost the temperature sensor Tp0D, fans returned to automatic control");
    for (const char* key : {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst"}) {
        EXPECT_TRUE(allZero(stateOf(key))) << key << " " << stateOf(key);
    }
    // Eight good readings, three failed ones 2 s apart, and not one more interval.
    const std::vector<std::string> events = traced();
    EXPECT_EQ(std::count(events.begin(), events.end(), "pause 2000000"), 10);
}

// The die's peak, the hottest cpu sensor (Tp0D, 5.2 °C above it on the M3), over the samples of
// the last run from `fromUs` to `toUs`.
double peakOf(const std::vector<test::TracedEvent>& events, std::uint64_t fromUs,
              std::uint64_t toUs);

// --target on the M3 under a steady 30 W: past the first climb the hottest cpu sensor stays within
// a degree of the target; a sleep and wake in the middle takes the fans, and the run takes them
// back; a stop signal gives every fan back.
TEST_F(FollowRun, ATargetHoldsThroughAWakeAndEndsOnAStop) {
    const test::ToolRun run =
        test::runTool({"follow", "--target", "75"},
                      environment("sim/machines/m3.json",
                                  {"AERIDON_SIM_LOAD=30@0", "AERIDON_SIM_EVENT=wake@600000",
                                   "AERIDON_SIM_SIGNAL=TERM@1200000", "AERIDON_SIM_SAMPLE=1000"}));
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_NE(run.standardError.find("follow: fan 0 taken back into manual mode\n"),
              std::string::npos)
        << run.standardError;
    EXPECT_EQ(lastLine(run.standardError), stopped);
    const std::vector<test::TracedEvent> events = test::readTraceFile(path("trace.jsonl"));
    EXPECT_LE(peakOf(events, 300'000'000, 600'000'000), 76);
    EXPECT_LE(peakOf(events, 720'000'000, 1'200'000'000), 76);
    for (const char* key : {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst"}) {
        EXPECT_TRUE(allZero(stateOf(key))) << key << " " << stateOf(key);
    }
}

// With --auto-below the system keeps the fans below it, and from it on the target's law has them;
// each interval's record carries the target.
TEST_F(FollowRun, ATargetWithAutoBelowLeavesTheIdleMacToTheSystem) {
    const test::ToolRun run =
        test::runTool({"follow", "--target", "75", "--auto-below", "55", "--json"},
                      environment("sim/machines/m3.json", {"AERIDON_SIM_LOAD=7@0,30@60000",
                                                           "AERIDON_SIM_SIGNAL=TERM@600000"}));
    EXPECT_EQ(run.status, 0) << run.standardError;
    const std::vector<std::string> lines = test::linesOf(run.standardError);
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[1], "follow: Tp0D 50.2 °C, fans under automatic control");
    bool system = false;
    bool taken = false;
    for (const std::string& line : test::linesOf(run.standardOutput)) {
        const nlohmann::json record = nlohmann::json::parse(line);
        if (record.contains("event")) {
            taken = taken || record["event"] == "taken";
            continue;
        }
        EXPECT_EQ(record["target"], 75) << line;
        system = system || record["state"] == "system";
        // Once taken, the level is the law's: none of the system's readings is below 55 °C.
        EXPECT_EQ(record["state"] == "curve", taken) << line;
    }
    EXPECT_TRUE(system && taken);
}

double peakOf(const std::vector<test::TracedEvent>& events, std::uint64_t fromUs,
              std::uint64_t toUs) {
    constexpr double hottestCpuOffset = 5.2;
    double peak = 0;
    for (const test::TracedEvent& event : events) {
        if (event.dieCelsius && event.tUs >= fromUs && event.tUs <= toUs) {
            peak = std::max(peak, *event.dieCelsius + hottestCpuOffset);
        }
    }
    return peak;
}

TEST_F(FollowRun, BadArgumentsAreAUsageErrorThatSendsNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"follow"},
        {"follow", "70:40,60:50"},
        {"follow", "50:0,70:140"},
        {"follow", "50:0,70:40", "--interval", "0.2"},
        {"follow", "50:0,70:40", "--hysteresis", "30"},
        {"follow", "50:0,70:40", "--sensor", "warmer"},
        {"follow", "50:0,70:40", "--sensor"},
        {"follow", "50,0"},
        {"follow", "50:0,70:40", "--json", "--json"},
        {"follow", "50:0,70:40", "--timestamps", "--json", "--timestamps"},
        {"follow", "50:0,70:40", "--timestamps", "--interval", "99"},
        {"follow", "50:0,70:40", "--json=true"},
        {"follow", "50:0,70:40", "--target", "80"},
        {"follow", "--target", "39"},
        {"follow", "--target", "106"},
        {"follow", "--target"},
    };
    for (const auto& args : cases) {
        const test::ToolRun run = test::runTool(args, environment("sim/machines/m3.json"));
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_TRUE(run.standardError.starts_with("aeridon: follow: ")) << run.standardError;
        EXPECT_TRUE(run.standardError.ends_with(
            "Usage: aeridon follow <curve> | --target <degrees> [--sensor "
            "<key|cpu|gpu|hottest>] [--interval <seconds>] "
            "[--hysteresis <degrees>] [--auto-below "
            "<degrees>] [--fan <list>] [--timestamps] "
            "[--json]\n"))
            << run.standardError;
        for (const std::string& event : traced()) {
            EXPECT_TRUE(event.starts_with("stderr ")) << args.back() << ": " << event;
        }
    }
}

} // namespace
} // namespace aeridon
