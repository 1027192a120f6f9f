// The system's own control of the fans: the speed it chooses from the die, the slew toward a
// goal, the reclaim of a fan in manual mode, the shipped Macs left to it under load, and the
// machine file's "automatic" section. The figures are worked out by hand from the rule (the idle
// speed below start_c, linear from the fan's minimum to its maximum up to full_c) and from
// C dT/dt = P - G (T - T_ambient), so a fault in the model cannot agree with itself.
#include "driver_client.h"
#include "sim/machine.h"
#include "sim/simulator.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/shipped_machines.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint64_t secondUs = 1'000'000;

// Pauses until the clock reads `atUs`.
void pauseUntil(sim::Simulator& simulator, std::uint64_t atUs) {
    while (simulator.nowMicroseconds() < atUs) {
        const std::uint64_t left = atUs - simulator.nowMicroseconds();
        simulator.pause(static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 4'000'000'000)));
    }
}

double die(sim::Simulator& simulator) {
    const std::optional<double> celsius = simulator.dieTemperature();
    EXPECT_TRUE(celsius.has_value());
    return celsius.value_or(-1000);
}

sim::Options withLoad(std::vector<sim::LoadStep> load) {
    sim::Options options;
    options.load = std::move(load);
    return options;
}

// A die in 0 °C air that settles within a millisecond at 1 W/°C with the fans stopped: at a
// whole second it reads the watts of the load, while the fans have stood still. The fans cool it
// a thousandth of a W/°C per 1000 RPM.
sim::ThermalModel quickDie() {
    return {.ambientC = 0,
            .idleW = 0,
            .heatCapacityJPerC = 0.001,
            .conductanceWPerC = 1,
            .conductancePerKrpmWPerC = 0.001};
}

// The system starts the fans at 50 °C and runs them at their maximum from 70 °C.
sim::AutomaticControl control(std::optional<double> idleRpm = 0,
                              std::optional<double> slewRpmPerS = std::nullopt,
                              std::optional<std::uint32_t> reclaimMs = std::nullopt) {
    return {.idleRpm = idleRpm,
            .startC = 50,
            .fullC = 70,
            .slewRpmPerS = slewRpmPerS,
            .reclaimMs = reclaimMs};
}

// Fan 0 in "flt " (F0md, F0tg) from 1000 to 5000 RPM, stopped, on the quick die.
test::MachineBuilder oneFan(const sim::AutomaticControl& automatic) {
    test::MachineBuilder builder;
    builder.fanCount(1).fan(0, {.minimum = 1000, .maximum = 5000}).thermal(quickDie());
    builder.automatic(automatic);
    return builder;
}

float speed(test::DriverClient& client, const std::string& key) {
    const auto value = client.read(key);
    EXPECT_TRUE(value.has_value()) << key;
    return value ? test::floatFrom(*value) : -1;
}

// --- the speed the system chooses ---

// Two fans with ranges of their own, one in "flt " and one in "fpe2", read a second after a load
// step has put the die at the load's watts (see quickDie).
TEST(SimAutomaticControl, SpeedFollowsTheDieFromIdleThroughTheMinimumToTheMaximum) {
    struct Case {
        const char* name;
        std::optional<double> idleRpm; // absent: each fan's minimum
        double watts;
        double fan0; // 1000-5000 RPM
        double fan1; // 2000-4000 RPM
    };
    const Case cases[] = {
        {"cool: stopped", 0, 0, 0, 0},
        {"just below start_c: stopped", 0, 49.5, 0, 0},
        {"at start_c: the minimum", 0, 50, 1000, 2000},
        {"a quarter of the way", 0, 55, 2000, 2500},
        {"half way", 0, 60, 3000, 3000},
        {"just below full_c", 0, 69.5, 4900, 3950},
        {"at full_c: the maximum", 0, 70, 5000, 4000},
        {"far above full_c: the maximum", 0, 500, 5000, 4000},
        {"an idle speed of 300 RPM", 300, 49.5, 300, 300},
        {"idle at the minimum", std::nullopt, 0, 1000, 2000},
        // 49.5 / 1.003 °C: the fans at their minimum cool the die a little.
        {"idle at the minimum, just below start_c", std::nullopt, 49.5, 1000, 2000},
        {"idle at the minimum, half way", std::nullopt, 60.18, 3000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::Machine machine = test::MachineBuilder()
                                         .fanCount(2)
                                         .fan(0, {.minimum = 1000, .maximum = 5000})
                                         .fan(1, {.coding = test::Coding::fpe2,
                                                  .minimum = 2000,
                                                  .maximum = 4000,
                                                  .modeSuffix = "Md",
                                                  .targetSuffix = "Tg"})
                                         .thermal(quickDie())
                                         .automatic(control(c.idleRpm))
                                         .build();
        sim::Simulator simulator(machine, withLoad({{.watts = c.watts, .atUs = 0}}));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        pauseUntil(simulator, secondUs);
        EXPECT_EQ(client.read("F0Ac"), test::floatBytes(static_cast<float>(c.fan0)));
        EXPECT_EQ(client.read("F1Ac"), test::fpe2Bytes(c.fan1));
    }
}

// Only a fan out of manual control is the system's: one under manual control runs at its
// target, whatever the die; one that the thermal manager holds, or whose force bit is clear, is
// the system's. A second after 60 W began, the system's speed is 3000 RPM.
TEST(SimAutomaticControl, OnlyFansOutOfManualControlFollowTheDie) {
    using Take = std::function<void(sim::Simulator&, test::DriverClient&)>;
    struct Case {
        const char* name;
        test::MachineBuilder builder;
        Take take;
        float speed;
    };
    const test::Bytes target = test::floatBytes(1500);
    const Take manual = [&](sim::Simulator&, test::DriverClient& client) {
        ASSERT_TRUE(client.write("F0tg", target));
        ASSERT_TRUE(client.writeByte("F0md", 1));
    };
    test::MachineBuilder forceBits;
    forceBits.key("FS! ", "ui16", {0x00, 0x00})
        .fan(0, {.minimum = 1000, .maximum = 5000, .modeSuffix = "", .targetSuffix = "Tg"});
    forceBits.thermal(quickDie()).automatic(control());
    test::MachineBuilder held;
    held.unlockSwitch().fan(0, {.minimum = 1000, .maximum = 5000}).thermalManager(60'000);
    held.thermal(quickDie()).automatic(control());
    const Case cases[] = {
        {"automatic mode", oneFan(control()), [](sim::Simulator&, test::DriverClient&) {}, 3000},
        {"manual mode", oneFan(control()), manual, 1500},
        {"manual mode, then automatic again", oneFan(control()),
         [&](sim::Simulator& simulator, test::DriverClient& client) {
             manual(simulator, client);
             ASSERT_TRUE(client.writeByte("F0md", 0));
         },
         3000},
        {"held by the thermal manager, mode 1 refused", held,
         [&](sim::Simulator& simulator, test::DriverClient& client) {
             ASSERT_TRUE(client.writeByte("Ftst", 1));
             ASSERT_TRUE(client.write("F0tg", target));
             ASSERT_FALSE(client.writeByte("F0md", 1));
             ASSERT_TRUE(simulator.fansHeld());
         },
         3000},
        {"force bit set", forceBits,
         [&](sim::Simulator&, test::DriverClient& client) {
             ASSERT_TRUE(client.write("F0Tg", target));
             ASSERT_TRUE(client.write("FS! ", test::Bytes{0x00, 0x01}));
         },
         1500},
        {"another fan's force bit set", forceBits,
         [&](sim::Simulator&, test::DriverClient& client) {
             ASSERT_TRUE(client.write("F0Tg", target));
             ASSERT_TRUE(client.write("FS! ", test::Bytes{0x00, 0x02}));
         },
         3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(c.builder.build(), withLoad({{.watts = 60, .atUs = 0}}));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        c.take(simulator, client);
        pauseUntil(simulator, secondUs);
        EXPECT_EQ(speed(client, "F0Ac"), c.speed);
    }
}

// The system brings a fan's speed up to date at every whole second of the clock, and at every
// change (here a write): with a slew of 500 RPM/s a fan moves 500 RPM a second toward its goal,
// the target under manual control too, or the system's speed out of it. Without a slew it is
// there at once.
TEST(SimAutomaticControl, SlewLimitsTheChangePerSecond) {
    using Take = std::function<void(sim::Simulator&, test::DriverClient&)>;
    struct Case {
        const char* name;
        std::optional<double> slewRpmPerS;
        double watts;
        Take take;
        std::vector<std::pair<std::uint64_t, float>> speedAtMs;
    };
    const auto takeAt = [](std::uint64_t ms, float rpm) -> Take {
        return [ms, rpm](sim::Simulator& simulator, test::DriverClient& client) {
            pauseUntil(simulator, ms * 1000);
            ASSERT_TRUE(client.write("F0tg", test::floatBytes(rpm)));
            ASSERT_TRUE(client.writeByte("F0md", 1));
        };
    };
    const Case cases[] = {
        {"manual from standing still",
         500,
         0,
         takeAt(0, 3000),
         {{0, 0}, {999, 0}, {1000, 500}, {2000, 1000}, {5000, 2500}, {6000, 3000}, {9000, 3000}}},
        {"manual, taken a quarter into a second",
         500,
         0,
         takeAt(250, 3000),
         {{1000, 375}, {2000, 875}, {6000, 2875}, {7000, 3000}}},
        {"back to the system at half past six: down to a standstill",
         500,
         0,
         [&](sim::Simulator& simulator, test::DriverClient& client) {
             takeAt(0, 3000)(simulator, client);
             pauseUntil(simulator, 6'500'000);
             ASSERT_TRUE(client.writeByte("F0md", 0));
         },
         {{6500, 3000}, {7000, 2750}, {8000, 2250}, {12000, 250}, {13000, 0}}},
        // The die at 100 °C asks for the maximum; the fan's cooling keeps it above 99 °C.
        {"the system's, under 100 W: it sees the die at the first whole second, and sets off",
         500,
         100,
         [](sim::Simulator&, test::DriverClient&) {},
         {{0, 0},
          {1000, 0},
          {2000, 500},
          {5000, 2000},
          {10000, 4500},
          {11000, 5000},
          {20000, 5000}}},
        {"no slew: at once", std::nullopt, 0, takeAt(250, 3000), {{250, 3000}, {1000, 3000}}},
        {"no slew, the system's: at the first whole second",
         std::nullopt,
         100,
         [](sim::Simulator&, test::DriverClient&) {},
         {{999, 0}, {1000, 5000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(oneFan(control(0, c.slewRpmPerS)).build(),
                                 withLoad({{.watts = c.watts, .atUs = 0}}));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        c.take(simulator, client);
        for (const auto& [ms, rpm] : c.speedAtMs) {
            pauseUntil(simulator, ms * 1000);
            EXPECT_EQ(speed(client, "F0Ac"), rpm) << "at " << ms << " ms";
        }
    }
}

// While the fans' speed depends on the die and the die's cooling on the fans, the two are
// stepped together on the clock's whole seconds, never at a read: reading every millisecond,
// every 10 ms or never gives the very same die and fan, to the last bit.
TEST(SimAutomaticControl, ResultsDoNotDependOnHowOftenTheToolReads) {
    enum class Between { nothing, sensorRead, dieAsked };
    struct Case {
        const char* name;
        std::uint32_t pauseUs;
        Between between;
    };
    const Case cases[] = {
        {"one pause", 90'000'000, Between::nothing},
        {"pauses of 10 ms, a sensor and a fan read after each", 10'000, Between::sensorRead},
        {"pauses of 1 ms, the die asked after each", 1'000, Between::dieAsked},
        {"pauses of 7 ms, a sensor and a fan read after each", 7'000, Between::sensorRead},
    };
    // A die with a time constant of seconds, 30 W that would take it to 80 °C with the fan
    // stopped, and a fan that starts at 40 °C, slewing 200 RPM/s.
    const sim::Machine machine =
        test::MachineBuilder()
            .fanCount(1)
            .fan(0, {.minimum = 1000, .maximum = 4000})
            .key("Tp01", "flt ", test::floatBytes(0))
            .thermal({.ambientC = 20,
                      .idleW = 0,
                      .heatCapacityJPerC = 10,
                      .conductanceWPerC = 0.5,
                      .conductancePerKrpmWPerC = 0.5,
                      .sensorOffsetsC = {{"Tp01", 2.5}}})
            .automatic({.idleRpm = 0, .startC = 40, .fullC = 60, .slewRpmPerS = 200})
            .build();
    std::optional<double> firstDie;
    std::optional<test::Bytes> firstFan;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options options = withLoad({{.watts = 30, .atUs = 0}});
        options.keepTrace = false;
        sim::Simulator simulator(machine, options);
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        while (simulator.nowMicroseconds() + c.pauseUs <= 90 * secondUs) {
            simulator.pause(c.pauseUs);
            if (c.between == Between::sensorRead) {
                ASSERT_TRUE(client.read("Tp01").has_value());
                ASSERT_TRUE(client.read("F0Ac").has_value());
            } else if (c.between == Between::dieAsked) {
                die(simulator);
            }
        }
        pauseUntil(simulator, 90 * secondUs);
        const double celsius = die(simulator);
        const std::optional<test::Bytes> fan = client.read("F0Ac");
        if (!firstDie) {
            firstDie = celsius;
            firstFan = fan;
            // Well into the fan's range, and no longer slewing.
            EXPECT_GT(celsius, 40);
            EXPECT_LT(celsius, 60);
        }
        EXPECT_EQ(celsius, *firstDie);
        EXPECT_EQ(fan, firstFan);
    }
}

// --- the reclaim ---

// The system takes a fan back reclaim_ms after it entered manual mode: its mode byte goes to 0
// (or its force bit is cleared, every other bit kept), and it runs at the system's speed again
// (here: stopped). A second write of 1 to a fan already in manual mode does not put it off. What
// the system did is in the state file as soon as a request has met it.
TEST(SimAutomaticControl, ReclaimTakesAFanBackAfterItsTime) {
    struct Step {
        std::uint64_t atMs;
        const char* key;
        test::Bytes value;
        bool write = false; // else: the key must read `value`
    };
    struct Case {
        const char* name;
        test::MachineBuilder builder;
        std::vector<Step> steps;
        std::map<std::string, std::string> stateAfter;
    };
    const test::Bytes target = test::floatBytes(3000);
    const test::Bytes stopped = test::floatBytes(0);
    test::MachineBuilder forceBits;
    forceBits.fanCount(2).key("FS! ", "ui16", {0x00, 0x00});
    for (int fan = 0; fan < 2; ++fan) {
        forceBits.fan(fan,
                      {.minimum = 1000, .maximum = 5000, .modeSuffix = "", .targetSuffix = "Tg"});
    }
    forceBits.thermal(quickDie()).automatic(control(0, std::nullopt, 2000));
    test::MachineBuilder held;
    held.unlockSwitch()
        .fan(0, {.minimum = 1000, .maximum = 5000, .modeSuffix = "Md", .targetSuffix = "Tg"})
        .thermalManager(250)
        .thermal(quickDie())
        .automatic(control(0, std::nullopt, 2000));
    const Case cases[] = {
        {"mode key",
         oneFan(control(0, std::nullopt, 2000)),
         {{250, "F0tg", target, true},
          {250, "F0md", {0x01}, true},
          {1250, "F0md", {0x01}, true},
          {2249, "F0md", {0x01}},
          {2249, "F0Ac", target},
          {2250, "F0md", {0x00}},
          {2250, "F0Ac", stopped}},
         {{"F0md", "00"}, {"F0Ac", "00 00 00 00"}}},
        {"mode key, taken again after the reclaim",
         oneFan(control(0, std::nullopt, 2000)),
         {{250, "F0tg", target, true},
          {250, "F0md", {0x01}, true},
          {2250, "F0md", {0x00}},
          {3000, "F0md", {0x01}, true},
          {4999, "F0md", {0x01}},
          {5000, "F0md", {0x00}}},
         {{"F0md", "00"}}},
        {"at once",
         oneFan(control(0, std::nullopt, 0)),
         {{250, "F0tg", target, true}, {250, "F0md", {0x01}, true}, {250, "F0md", {0x00}}},
         {{"F0md", "00"}}},
        {"force bits, one fan after the other",
         forceBits,
         {{250, "F0Tg", target, true},
          {250, "F1Tg", target, true},
          {250, "FS! ", {0x00, 0x01}, true},
          {1250, "FS! ", {0x00, 0x03}, true},
          {2249, "FS! ", {0x00, 0x03}},
          {2250, "FS! ", {0x00, 0x02}},
          {2250, "F0Ac", stopped},
          {2250, "F1Ac", target},
          {3250, "FS! ", {0x00, 0x00}},
          {3250, "F1Ac", stopped}},
         {{"FS! ", "00 00"}}},
        {"thermal manager: back to automatic mode, not held",
         held,
         {{0, "Ftst", {0x01}, true},
          {250, "F0Tg", target, true},
          {250, "F0Md", {0x01}, true},
          {2249, "F0Md", {0x01}},
          {2250, "F0Md", {0x00}},
          {2250, "Ftst", {0x01}},
          {2250, "F0Ac", stopped},
          {2500, "F0Md", {0x01}, true}},
         {{"F0Md", "01"}, {"Ftst", "01"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        sim::Options options;
        options.statePath = dir.file("state.json");
        sim::Simulator simulator(c.builder.build(), options);
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(step.key) + " at " + std::to_string(step.atMs) + " ms");
            pauseUntil(simulator, step.atMs * 1000);
            if (step.write) {
                EXPECT_TRUE(client.write(step.key, step.value));
            } else {
                EXPECT_EQ(client.read(step.key), step.value);
            }
        }
        EXPECT_FALSE(simulator.fansHeld());
        const nlohmann::json state = nlohmann::json::parse(test::readFile(options.statePath));
        for (const auto& [key, hex] : c.stateAfter) {
            EXPECT_EQ(state["keys"][key], hex) << key;
        }
    }
}

// --- the shipped Macs ---

// Every shipped Mac left to the system under a sustained 30 W load: after two hours the die
// stands where 25 + 30 / G(T) = T, with each fan at min + (max - min) (T - start_c) /
// (full_c - start_c) (Apple Silicon from 80 to 110 °C, Intel from 60 to 100 °C), the root of a
// quadratic; the fans turn, well below their maximum. Idle, the fans keep their idle speed: the
// Apple Silicon laptops' fans stand still, the desktops' and the Intel fans turn at their
// minimum. The Mac Studio's die stays below 80 °C, so its fans stay at their minimum; the
// MacBook Air has no fans, and its die stands where its case alone holds it, 25 + 30 / 0.25.
struct SettledOnAuto {
    const char* file;
    double die;
    const char* hottestCpu; // its offset from the die
    double offset;
    std::vector<double> fanRpm;
    std::vector<double> idleRpm;
};

class SimShippedAutomatic : public testing::TestWithParam<SettledOnAuto> {};

TEST_P(SimShippedAutomatic, SettlesWhereTheSystemHoldsIt) {
    const SettledOnAuto& expected = GetParam();
    const sim::Machine machine = test::shippedMachine(expected.file);
    ASSERT_TRUE(machine.automatic.has_value());
    {
        sim::Simulator idle(machine);
        test::DriverClient client(idle);
        ASSERT_TRUE(client.isOpen());
        pauseUntil(idle, 3600 * secondUs);
        for (std::size_t fan = 0; fan < expected.idleRpm.size(); ++fan) {
            const sim::SimKey* key = machine.findKey(test::fanKey(static_cast<int>(fan), "Ac"));
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(client.read(key->name),
                      test::Bytes(key->value.begin(), key->value.begin() + key->size));
            EXPECT_EQ(client.read(key->name),
                      key->type == "fpe2"
                          ? test::fpe2Bytes(expected.idleRpm[fan])
                          : test::floatBytes(static_cast<float>(expected.idleRpm[fan])));
        }
    }
    sim::Options options = withLoad({{.watts = 30, .atUs = 0}});
    options.keepTrace = false;
    sim::Simulator simulator(machine, options);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    pauseUntil(simulator, 7200 * secondUs);
    const double celsius = die(simulator);
    EXPECT_NEAR(celsius, expected.die, 1e-9);
    // The hottest sensor of the cpu group, as status shows it.
    double hottest = -1000;
    std::string hottestKey;
    for (const auto& [name, offset] : machine.thermal->sensorOffsetsC) {
        const bool cpu = name.starts_with("Tp") || name.starts_with("Te") || name.starts_with("TC");
        const auto info = client.info(name);
        const auto value = client.read(name);
        ASSERT_TRUE(info && value) << name;
        const double reading =
            info->type == "sp78" ? static_cast<std::int16_t>((*value)[0] << 8 | (*value)[1]) / 256.0
                                 : test::floatFrom(*value);
        if (cpu && reading > hottest) {
            hottest = reading;
            hottestKey = name;
        }
    }
    EXPECT_EQ(hottestKey, expected.hottestCpu);
    EXPECT_NEAR(hottest, expected.die + expected.offset, 0.5 / 256);
    for (std::size_t fan = 0; fan < expected.fanRpm.size(); ++fan) {
        SCOPED_TRACE("fan " + std::to_string(fan));
        const std::string name = test::fanKey(static_cast<int>(fan), "Ac");
        const auto value = client.read(name);
        ASSERT_TRUE(value.has_value());
        const double rpm = machine.findKey(name)->type == "fpe2"
                               ? ((*value)[0] << 8 | (*value)[1]) / 4.0
                               : test::floatFrom(*value);
        EXPECT_NEAR(rpm, expected.fanRpm[fan], 0.25);
    }
    // Settled: half an hour more changes nothing.
    pauseUntil(simulator, 9000 * secondUs);
    EXPECT_NEAR(die(simulator), celsius, 1e-9);
}

const std::vector<SettledOnAuto> settledOnAuto = {
    {"intel-2015.json", 84.10625557957982, "TC0D", 2.25, {4252.016}, {1299}},
    {"intel-t2-2018.json", 83.94277449338722, "TC0D", 2, {3316.137}, {1700}},
    {"m1-mini.json", 84.06360640148687, "Tp0D", 3.8, {2079.270}, {1700}},
    {"m1.json", 80.47884572357722, "Tp0D", 4.2, {1560.436, 1567.267}, {0, 0}},
    {"m2-air.json", 145, "Tp05", 2.9, {}, {}},
    {"m2-studio.json", 58.333333333333336, "Tp05", 3.1, {1000, 1000}, {1000, 1000}},
    {"m2.json", 83.15033134503327, "Tp05", 4.3, {1672.550, 1725.055}, {0, 0}},
    {"m3.json", 84.37785785539016, "Tp0D", 5.2, {2985.499, 3224.055}, {0, 0}},
    {"m4.json", 81.088191202152, "Tp0D", 4.3, {1141.465, 1155.974}, {0, 0}},
    {"m5.json", 83.76997981708381, "Tp05", 4.7, {3009.294, 3009.294}, {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Machines, SimShippedAutomatic, testing::ValuesIn(settledOnAuto),
                         [](const testing::TestParamInfo<SettledOnAuto>& info) {
                             return test::shippedMachineTestName(info.param.file);
                         });

// Every shipped Mac with a thermal section has an automatic one, and the table above covers
// them all, each with as many fans as it has.
TEST(SimShippedAutomaticCoverage, EveryShippedMacIsInTheTable) {
    std::vector<std::string> covered;
    for (const SettledOnAuto& settled : settledOnAuto) {
        covered.push_back(settled.file);
        const sim::Machine machine = test::shippedMachine(settled.file);
        const sim::SimKey* count = machine.findKey("FNum");
        ASSERT_NE(count, nullptr) << settled.file;
        EXPECT_EQ(settled.fanRpm.size(), count->value[0]) << settled.file;
        EXPECT_EQ(settled.idleRpm.size(), count->value[0]) << settled.file;
    }
    EXPECT_EQ(covered, test::shippedMachines());
    for (const std::string& file : test::shippedMachines()) {
        SCOPED_TRACE(file);
        EXPECT_EQ(test::shippedMachine(file).automatic.has_value(),
                  test::shippedMachine(file).thermal.has_value());
    }
}

// Owners describe Apple Silicon laptops under sustained load as hot and quiet: the M3 left to
// the system under 30 W settles with its hottest CPU sensor between 85 and 100 °C.
TEST(SimShippedAutomaticM3, UnderThirtyWattsIsHotAndQuiet) {
    sim::Options options = withLoad({{.watts = 30, .atUs = 0}});
    options.keepTrace = false;
    sim::Simulator simulator(test::shippedMachine("m3.json"), options);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    pauseUntil(simulator, 7200 * secondUs);
    const auto hottest = client.read("Tp0D");
    ASSERT_TRUE(hottest.has_value());
    EXPECT_GT(test::floatFrom(*hottest), 85);
    EXPECT_LT(test::floatFrom(*hottest), 100);
    // Both fans turn, below a third of their range.
    const std::pair<const char*, std::pair<float, float>> fans[] = {{"F0Ac", {2317, 6898}},
                                                                    {"F1Ac", {2502, 7450}}};
    for (const auto& [key, range] : fans) {
        const float rpm = speed(client, key);
        EXPECT_GT(rpm, range.first) << key;
        EXPECT_LT(rpm, range.first + (range.second - range.first) / 3) << key;
    }
}

// --- the machine file ---

const char* const fanKeys = R"("keys": [
    {"key": "F0Ac", "type": "flt ", "value": "00 00 00 00"},
    {"key": "Tp01", "type": "flt ", "value": "00 00 00 00"}])";

const nlohmann::json thermal = {{"ambient_c", 25},
                                {"idle_w", 7},
                                {"heat_capacity_j_per_c", 24},
                                {"conductance_w_per_c", 0.35},
                                {"conductance_per_krpm_w_per_c", 0.025},
                                {"sensors", {{"Tp01", 3.3}}}};

const nlohmann::json goodAutomatic = {{"idle_rpm", 0}, {"start_c", 80}, {"full_c", 110}};

std::string machineWith(const nlohmann::json& automatic, bool withThermal = true) {
    return std::string("{") + fanKeys + (withThermal ? R"(, "thermal": )" + thermal.dump() : "") +
           R"(, "automatic": )" + automatic.dump() + "}";
}

nlohmann::json automaticWith(const char* field, const nlohmann::json& value) {
    nlohmann::json automatic = goodAutomatic;
    automatic[field] = value;
    return automatic;
}

TEST(SimAutomaticFile, IsReadWithItsFields) {
    struct Case {
        const char* name;
        nlohmann::json automatic;
        sim::AutomaticControl read;
    };
    const Case cases[] = {
        {"fans that stop", goodAutomatic, {.idleRpm = 0, .startC = 80, .fullC = 110}},
        {"idle at the fans' minimum",
         automaticWith("idle_rpm", "minimum"),
         {.idleRpm = std::nullopt, .startC = 80, .fullC = 110}},
        {"idle at a speed of its own, below freezing",
         {{"idle_rpm", 1200.5}, {"start_c", -10.5}, {"full_c", -10.25}},
         {.idleRpm = 1200.5, .startC = -10.5, .fullC = -10.25}},
        {"a slew and a reclaim",
         {{"idle_rpm", 0},
          {"start_c", 60},
          {"full_c", 100},
          {"slew_rpm_per_s", 0.5},
          {"reclaim_ms", 4294967295u}},
         {.idleRpm = 0, .startC = 60, .fullC = 100, .slewRpmPerS = 0.5, .reclaimMs = 4294967295u}},
        {"a reclaim at once",
         automaticWith("reclaim_ms", 0),
         {.idleRpm = 0, .startC = 80, .fullC = 110, .reclaimMs = 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<sim::Machine> machine =
            sim::parseMachine(machineWith(c.automatic), error);
        ASSERT_TRUE(machine.has_value()) << error;
        ASSERT_TRUE(machine->automatic.has_value());
        EXPECT_EQ(machine->automatic->idleRpm, c.read.idleRpm);
        EXPECT_EQ(machine->automatic->startC, c.read.startC);
        EXPECT_EQ(machine->automatic->fullC, c.read.fullC);
        EXPECT_EQ(machine->automatic->slewRpmPerS, c.read.slewRpmPerS);
        EXPECT_EQ(machine->automatic->reclaimMs, c.read.reclaimMs);
    }
}

TEST(SimAutomaticFile, MalformedSectionIsRefusedWithItsError) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::string idle = "automatic.idle_rpm: must be a number of at least 0, or minimum";
    const std::string needs = "automatic: needs idle_rpm, start_c and full_c";
    std::vector<Case> cases = {
        {"not an object", machineWith(true), "automatic: must be an object"},
        {"an array", machineWith(nlohmann::json::array()), "automatic: must be an object"},
        {"unknown field", machineWith(automaticWith("stop_c", 70)),
         "automatic.stop_c: unknown field"},
        {"negative idle speed", machineWith(automaticWith("idle_rpm", -1)), idle},
        {"idle speed as text", machineWith(automaticWith("idle_rpm", "0")), idle},
        {"minimum capitalised", machineWith(automaticWith("idle_rpm", "Minimum")), idle},
        {"idle speed null", machineWith(automaticWith("idle_rpm", nullptr)), idle},
        {"start as text", machineWith(automaticWith("start_c", "80")),
         "automatic.start_c: must be a number"},
        {"full as a flag", machineWith(automaticWith("full_c", false)),
         "automatic.full_c: must be a number"},
        {"full at start", machineWith(automaticWith("full_c", 80)),
         "automatic.full_c: must be above start_c"},
        {"full below start", machineWith(automaticWith("full_c", 79.5)),
         "automatic.full_c: must be above start_c"},
        {"no slew", machineWith(automaticWith("slew_rpm_per_s", 0)),
         "automatic.slew_rpm_per_s: must be a number above 0"},
        {"negative slew", machineWith(automaticWith("slew_rpm_per_s", -500)),
         "automatic.slew_rpm_per_s: must be a number above 0"},
        {"slew as text", machineWith(automaticWith("slew_rpm_per_s", "fast")),
         "automatic.slew_rpm_per_s: must be a number above 0"},
        {"negative reclaim", machineWith(automaticWith("reclaim_ms", -1)),
         "automatic.reclaim_ms: must be a whole number from 0 to 4294967295"},
        {"reclaim in parts of a millisecond", machineWith(automaticWith("reclaim_ms", 1.5)),
         "automatic.reclaim_ms: must be a whole number from 0 to 4294967295"},
        {"reclaim too long", machineWith(automaticWith("reclaim_ms", 4294967296u)),
         "automatic.reclaim_ms: must be a whole number from 0 to 4294967295"},
        {"without a die to follow", machineWith(goodAutomatic, false),
         "automatic: needs a thermal section"},
    };
    for (const char* field : {"idle_rpm", "start_c", "full_c"}) {
        nlohmann::json missing = goodAutomatic;
        missing.erase(field);
        cases.push_back({"without a field", machineWith(missing), needs});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(sim::parseMachine(c.text, error).has_value());
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace aeridon
