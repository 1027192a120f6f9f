// The trace's samples of the die and the fans: one at every period of the clock, however long
// the pauses between the calls, each showing the machine as the model has it at its own time,
// in order with the wakes and the signal; and none unless asked for, so that sampling changes
// nothing else. The figures are worked out from C dT/dt = P - G (T - T_ambient) and the
// automatic rule by hand, so a fault in the model cannot agree with itself.
#include "driver_client.h"
#include "signal_recorder.h"
#include "sim/simulator.h"
#include "sim/trace.h"
#include "support/bytes.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint64_t secondUs = 1'000'000;

std::vector<const sim::TraceEvent*> samples(const sim::Simulator& simulator) {
    std::vector<const sim::TraceEvent*> found;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind == sim::TraceEvent::Kind::sample) {
            found.push_back(&event);
        }
    }
    return found;
}

// Fan 0 from 1000 to 5000 RPM, which the system starts at a die of 5 °C and runs at its maximum
// from 10 °C, on a die in 0 °C air with a time constant of 10 s that the fans do not cool: under
// 10 W it reads 10 (1 - e^(-t / 10 s)) from a cold start.
sim::Machine slowDie() {
    return test::MachineBuilder()
        .fanCount(1)
        .fan(0, {.minimum = 1000, .maximum = 5000})
        .key("Tp01", "flt ", test::floatBytes(0))
        .thermal({.ambientC = 0,
                  .idleW = 0,
                  .heatCapacityJPerC = 10,
                  .conductanceWPerC = 1,
                  .conductancePerKrpmWPerC = 0,
                  .sensorOffsetsC = {{"Tp01", 0}}})
        .automatic({.idleRpm = 0, .startC = 5, .fullC = 10})
        .build();
}

double slowDieAt(double seconds) {
    return 10 * (1 - std::exp(-seconds / 10));
}

// The system's speed for fan 0 of slowDie at a die of `celsius`.
double systemSpeed(double celsius) {
    return celsius < 5 ? 0 : celsius >= 10 ? 5000 : 1000 + 4000 * (celsius - 5) / 5;
}

// A period of 1.5 s across one pause of 20 s: every multiple of it that the pause passed is
// sampled when the next call comes, before it, at its own time. The die is the model's at that
// very moment; the fan holds the speed the system gave it at the last whole second, when it
// last reconsidered it. The last sample agrees with what the SMC's keys read at the same time.
TEST(SimSample, EveryPeriodOfALongPauseShowsTheModelAtItsOwnTime) {
    sim::Options options;
    options.samplePeriodUs = 1'500'000;
    options.load = {{.watts = 10, .atUs = 0}};
    sim::Simulator simulator(slowDie(), options);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    ASSERT_EQ(samples(simulator).size(), 1u);

    simulator.pause(20'000'000);
    ASSERT_EQ(samples(simulator).size(), 1u);
    ASSERT_TRUE(client.info("F0Ac").has_value());
    simulator.pause(1'000'000);
    const auto actual = client.read("F0Ac");
    const auto sensor = client.read("Tp01");

    const std::vector<const sim::TraceEvent*> taken = samples(simulator);
    ASSERT_EQ(taken.size(), 15u); // 0, 1.5, ... 21 s
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const double seconds = 1.5 * static_cast<double>(i);
        SCOPED_TRACE(seconds);
        EXPECT_EQ(taken[i]->tUs, static_cast<std::uint64_t>(seconds * secondUs));
        ASSERT_TRUE(taken[i]->dieC.has_value());
        EXPECT_NEAR(*taken[i]->dieC, slowDieAt(seconds), 1e-9);
        EXPECT_EQ(taken[i]->fansRpm.size(), 1u);
        EXPECT_NEAR(taken[i]->fansRpm.at(0), systemSpeed(slowDieAt(std::floor(seconds))), 1e-6);
    }
    // The fan started at 7 s (5.034 °C, 1027 RPM) and has not reached its maximum by 21 s.
    EXPECT_EQ(taken[4]->fansRpm.at(0), 0);
    EXPECT_GT(taken[5]->fansRpm.at(0), 1000);
    EXPECT_LT(taken[14]->fansRpm.at(0), 5000);
    ASSERT_TRUE(actual && sensor);
    EXPECT_EQ(test::floatFrom(*actual), static_cast<float>(taken[14]->fansRpm[0]));
    EXPECT_EQ(test::floatFrom(*sensor), static_cast<float>(*taken[14]->dieC));

    // Each sample came after the pause it fell in and before the call that recorded it.
    const std::vector<sim::TraceEvent>& trace = simulator.trace();
    for (std::size_t i = 1; i < trace.size(); ++i) {
        EXPECT_LE(trace[i - 1].tUs, trace[i].tUs) << "event " << i;
    }
    const auto firstLater = std::find_if(trace.begin(), trace.end(), [](const sim::TraceEvent& e) {
        return e.kind == sim::TraceEvent::Kind::sample && e.tUs > 0;
    });
    ASSERT_NE(firstLater, trace.begin());
    EXPECT_EQ(sim::toJsonLine(*(firstLater - 1)), R"({"t_us":0,"pause_us":20000000})");
    EXPECT_EQ((firstLater + 13)->kind, sim::TraceEvent::Kind::structCall);
    EXPECT_EQ((firstLater + 13)->tUs, 20 * secondUs);
}

// A wake and a signal inside one long pause take their places among the samples in time order:
// the samples before the wake show the fan at its target, those after it at its idle speed,
// and the pause that the signal cuts short is sampled up to the signal. Without a die a sample
// says so.
TEST(SimSample, WakesAndTheSignalComeInTimeOrderAmongTheSamples) {
    sim::Options options;
    options.samplePeriodUs = secondUs;
    options.wakesUs = {2'500'000};
    options.signal = sim::ScheduledSignal{.number = SIGTERM, .atUs = 4'500'000};
    sim::Simulator simulator(
        test::MachineBuilder().fanCount(1).fan(0, {.maximum = 5000, .idle = 1500}).build(),
        options);
    test::SignalRecorder recorder(&simulator);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    ASSERT_TRUE(client.writeByte("F0md", 1));
    ASSERT_TRUE(client.write("F0tg", test::floatBytes(4000)));

    simulator.pause(10'000'000);
    simulator.pause(1'000'000);
    ASSERT_TRUE(client.read("F0Ac").has_value());

    std::vector<std::string> lines;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind != sim::TraceEvent::Kind::structCall &&
            event.kind != sim::TraceEvent::Kind::open &&
            event.kind != sim::TraceEvent::Kind::release) {
            lines.push_back(sim::toJsonLine(event));
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"t_us":0,"event":"sample","die_c":null,"fans_rpm":[1500.0]})",
                         R"({"t_us":0,"pause_us":10000000})",
                         R"({"t_us":1000000,"event":"sample","die_c":null,"fans_rpm":[4000.0]})",
                         R"({"t_us":2000000,"event":"sample","die_c":null,"fans_rpm":[4000.0]})",
                         R"({"t_us":2500000,"event":"wake"})",
                         R"({"t_us":3000000,"event":"sample","die_c":null,"fans_rpm":[1500.0]})",
                         R"({"t_us":4000000,"event":"sample","die_c":null,"fans_rpm":[1500.0]})",
                         R"({"t_us":4500000,"signal":"TERM"})",
                         R"({"t_us":4500000,"pause_us":1000000})",
                         R"({"t_us":5000000,"event":"sample","die_c":null,"fans_rpm":[1500.0]})",
                     }));
    EXPECT_EQ(recorder.raised(), (std::vector<test::SignalRecorder::Raised>{{SIGTERM, 4'500'000}}));
}

// Without a period there is no sample, nor without a machine; and sampling changes nothing
// else: the same calls get the same answers, with the die under automatic control and load
// steps, whether or not the trace samples it every 100 ms.
TEST(SimSample, NoneUnlessAskedAndTheyChangeNothingElse) {
    const auto run = [](std::optional<std::uint64_t> periodUs) {
        sim::Options options;
        options.samplePeriodUs = periodUs;
        options.load = {{.watts = 10, .atUs = 0}, {.watts = 2, .atUs = 13'300'000}};
        options.wakesUs = {9'000'000};
        auto simulator = std::make_unique<sim::Simulator>(slowDie(), options);
        test::DriverClient client(*simulator);
        EXPECT_TRUE(client.isOpen());
        for (int i = 0; i < 12; ++i) {
            EXPECT_TRUE(client.read("Tp01").has_value());
            EXPECT_TRUE(client.read("F0Ac").has_value());
            if (i == 3) {
                EXPECT_TRUE(client.writeByte("F0md", 1));
                EXPECT_TRUE(client.write("F0tg", test::floatBytes(3000)));
            }
            simulator->pause(2'345'678);
        }
        std::vector<std::string> lines;
        for (const sim::TraceEvent& event : simulator->trace()) {
            if (event.kind != sim::TraceEvent::Kind::sample) {
                lines.push_back(sim::toJsonLine(event));
            }
        }
        return std::pair(samples(*simulator).size(), lines);
    };
    const auto [unsampled, plainLines] = run(std::nullopt);
    const auto [sampled, sampledLines] = run(100'000);
    EXPECT_EQ(unsampled, 0u);
    EXPECT_EQ(sampled, 259u); // 0 to 25.8 s, the time of the last call
    EXPECT_EQ(sampledLines, plainLines);

    sim::Options options;
    options.samplePeriodUs = secondUs;
    sim::Simulator noMac(std::nullopt, options);
    test::DriverClient client(noMac);
    noMac.pause(5'000'000);
    EXPECT_FALSE(client.isOpen());
    EXPECT_TRUE(samples(noMac).empty());
}

} // namespace
} // namespace aeridon
