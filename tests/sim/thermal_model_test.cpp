// The simulated die: how a load heats it and the fans cool it, the sensors it drives in their
// keys' codings, the load schedule, sleep and wake, the trace kept only in its file, and the
// settings that give them from the environment. The figures here are worked out by hand from
// C dT/dt = P - G (T - T_ambient), so a fault in the model cannot agree with itself.
#include "driver_client.h"
#include "signal_recorder.h"
#include "sim/machine.h"
#include "sim/simulator.h"
#include "sim/trace.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/shipped_machines.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace aeridon {
namespace {

using test::shippedMachine;

constexpr std::uint64_t secondUs = 1'000'000;

// A die with round figures: 20 °C air, 10 J/°C, 0.5 W/°C with the fan stopped and 0.5 more per
// 1000 RPM. Stopped, its time constant is 20 s; at 1000 RPM, 10 s.
sim::ThermalModel simpleModel(double idleW = 0) {
    return {.ambientC = 20,
            .idleW = idleW,
            .heatCapacityJPerC = 10,
            .conductanceWPerC = 0.5,
            .conductancePerKrpmWPerC = 0.5,
            .sensorOffsetsC = {{"Tp01", 2.5}}};
}

// One fan (F0Ac, F0Mn, F0Mx, F0md, F0tg in "flt "), stopped while automatic, and the sensor
// Tp01 that the die drives.
test::MachineBuilder simpleBuilder(double idleW = 0) {
    test::MachineBuilder builder;
    builder.fanCount(1)
        .fan(0, {.minimum = 1000, .maximum = 4000})
        .key("Tp01", "flt ", test::floatBytes(0))
        .thermal(simpleModel(idleW));
    return builder;
}

sim::Machine simpleMachine(double idleW = 0) {
    return simpleBuilder(idleW).build();
}

sim::Options withLoad(std::vector<sim::LoadStep> load) {
    sim::Options options;
    options.load = std::move(load);
    return options;
}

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

// A temperature as the SMC answers it, in its key's coding: "flt " or "sp78".
std::optional<double> readCelsius(test::DriverClient& client, const std::string& key) {
    const auto info = client.info(key);
    const auto value = client.read(key);
    if (!info || !value) {
        return std::nullopt;
    }
    if (info->type == "sp78") {
        return static_cast<std::int16_t>((*value)[0] << 8 | (*value)[1]) / 256.0;
    }
    return test::floatFrom(*value);
}

// The trace lines of the events of `kinds`.
std::vector<std::string> traceLines(const sim::Simulator& simulator,
                                    std::vector<sim::TraceEvent::Kind> kinds) {
    std::vector<std::string> lines;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end()) {
            lines.push_back(sim::toJsonLine(event));
        }
    }
    return lines;
}

// --- heat and cooling ---

// The shipped M3 under a sustained 30 W load, after an hour: the fans held at their minimum or
// maximum through manual mode, or left to the system, which runs them from their minimum at
// 80 °C of die to their maximum at 110 °C. The hottest CPU sensor is Tp0D, 5.2 °C above the die.
TEST(SimThermal, M3UnderThirtyWattsSettlesWhereItsFansHoldIt) {
    struct Case {
        const char* name;
        const char* speedSuffix; // the fans' targets come from these keys; null: automatic
        double die;              // 25 + 30 / (0.35 + 0.025 * total RPM / 1000)
        double hottestCpu;
    };
    const Case cases[] = {
        {"fans at minimum, 2317 + 2502 RPM", "Mn", 88.7653435357883, 93.9653435357883},
        {"fans at maximum, 6898 + 7450 RPM", "Mx", 67.33102864399605, 72.53102864399605},
        // The root of T = 25 + 30 / (0.35 + 0.025 * S(T) / 1000), with the fans' total
        // S(T) = 4819 + 9529 (T - 80) / 30 RPM: about 2985 and 3224 RPM.
        {"automatic: the system's own speeds", nullptr, 84.37785785539016, 89.57785785539016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(shippedMachine("m3.json"), withLoad({{.watts = 30, .atUs = 0}}));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        if (c.speedSuffix != nullptr) {
            ASSERT_TRUE(client.writeByte("Ftst", 1));
            simulator.pause(3'500'000);
            for (int fan = 0; fan < 2; ++fan) {
                const auto speed = client.read(test::fanKey(fan, c.speedSuffix));
                ASSERT_TRUE(speed.has_value());
                ASSERT_TRUE(client.writeByte(test::fanKey(fan, "Md"), 1));
                ASSERT_TRUE(client.write(test::fanKey(fan, "Tg"), *speed));
                EXPECT_EQ(client.read(test::fanKey(fan, "Ac")), speed);
            }
        }
        pauseUntil(simulator, 3600 * secondUs);

        EXPECT_NEAR(die(simulator), c.die, 1e-9);
        double hottest = -1000;
        std::string hottestKey;
        for (const char* key : {"Tp01", "Tp05", "Tp09", "Tp0D", "Te05", "Te0L"}) {
            const std::optional<double> celsius = readCelsius(client, key);
            ASSERT_TRUE(celsius.has_value()) << key;
            if (*celsius > hottest) {
                hottest = *celsius;
                hottestKey = key;
            }
        }
        EXPECT_EQ(hottestKey, "Tp0D");
        EXPECT_NEAR(hottest, c.hottestCpu, 1e-4);
    }
}

// The die moves from one moment to the next in one exact step: however often it is read, it
// reads as the closed form says. 10 W from 20 °C, stopped fan: 40 - 20 / e after 20 s.
TEST(SimThermal, DieFollowsTheExactSolutionHoweverOftenItIsRead) {
    enum class Between { nothing, sensorRead, dieAsked };
    struct Case {
        const char* name;
        std::uint32_t pauseUs;
        Between between;
    };
    const Case cases[] = {
        {"one pause", 20'000'000, Between::nothing},
        {"2,000 pauses of 10 ms, a sensor read after each", 10'000, Between::sensorRead},
        {"20,000 pauses of 1 ms, the die asked after each", 1'000, Between::dieAsked},
        {"pauses of 7 ms, 3 ms short of 20 s, then the rest", 7'000, Between::sensorRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(simpleMachine(), withLoad({{.watts = 10, .atUs = 0}}));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(die(simulator), 20);
        while (simulator.nowMicroseconds() + c.pauseUs <= 20 * secondUs) {
            simulator.pause(c.pauseUs);
            if (c.between == Between::sensorRead) {
                ASSERT_TRUE(readCelsius(client, "Tp01").has_value());
            } else if (c.between == Between::dieAsked) {
                die(simulator);
            }
        }
        pauseUntil(simulator, 20 * secondUs);
        EXPECT_NEAR(die(simulator), 32.64241117657115, 1e-9);
        EXPECT_NEAR(readCelsius(client, "Tp01").value_or(0), 32.64241117657115 + 2.5, 1e-5);
    }
}

// Until the first step the die sees the idle load, on which it started settled: it reads flat.
// Each step then holds from its own time; of two at one time the later one given counts.
// The idle 5 W hold the die at 30 °C.
TEST(SimThermal, LoadStepsTakeEffectAtTheirTimes) {
    struct Case {
        const char* name;
        std::vector<sim::LoadStep> load;
        std::vector<std::pair<std::uint64_t, double>> dieAt; // seconds, °C
    };
    const Case cases[] = {
        {"idle until the first step",
         {{.watts = 10, .atUs = 20 * secondUs}},
         {{0, 30}, {20, 30}, {40, 36.32120558828558}}},
        {"no steps: flat for an hour", {}, {{0, 30}, {3600, 30}}},
        {"a step at 0 begins at once", {{.watts = 0, .atUs = 0}}, {{20, 23.678794411714424}}},
        {"steps in any order, the later of two at one time counting",
         {{.watts = 0, .atUs = 20 * secondUs},
          {.watts = 10, .atUs = 0},
          {.watts = 30, .atUs = 20 * secondUs}},
         {{20, 36.32120558828558}, {40, 63.931469520776176}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(simpleMachine(5), withLoad(c.load));
        for (const auto& [seconds, celsius] : c.dieAt) {
            pauseUntil(simulator, seconds * secondUs);
            EXPECT_NEAR(die(simulator), celsius, 1e-9) << "at " << seconds << " s";
        }
    }
}

// The cooling changes when the fan's speed does, whatever changes it: at 1000 RPM from 0 s
// (10 W, so 30 °C ahead, time constant 10 s), stopped from 10 s (40 °C ahead, 20 s).
TEST(SimThermal, FanSpeedCoolsTheDieFromTheMomentItChanges) {
    struct Case {
        const char* name;
        const char* keyClearedAt10s; // null: the machine sleeps and wakes at 10 s instead
    };
    const Case cases[] = {
        {"mode written back to automatic", "F0md"},
        {"the unlock key written back to 0, the manager taking the fan", "Ftst"},
        {"the machine sleeps and wakes", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A manager that hands the fan over at once.
        const sim::Machine machine = simpleBuilder().unlockSwitch().thermalManager(0).build();
        sim::Options options = withLoad({{.watts = 10, .atUs = 0}});
        if (c.keyClearedAt10s == nullptr) {
            options.wakesUs = {10 * secondUs};
        }
        sim::Simulator simulator(machine, options);
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        ASSERT_TRUE(client.writeByte("Ftst", 1));
        ASSERT_TRUE(client.write("F0tg", test::floatBytes(1000)));
        ASSERT_TRUE(client.writeByte("F0md", 1));
        ASSERT_EQ(client.read("F0Ac"), test::floatBytes(1000));

        pauseUntil(simulator, 10 * secondUs);
        if (c.keyClearedAt10s != nullptr) {
            ASSERT_TRUE(client.writeByte(c.keyClearedAt10s, 0));
        }
        EXPECT_EQ(client.read("F0Ac"), test::floatBytes(0));
        EXPECT_NEAR(die(simulator), 26.321205588285576, 1e-9);

        pauseUntil(simulator, 30 * secondUs);
        EXPECT_NEAR(die(simulator), 34.96785275591945, 1e-9);
    }
}

TEST(SimThermal, MachineWithoutAModelHasNoDieAndIgnoresTheLoad) {
    sim::Simulator simulator(
        test::MachineBuilder().key("Tp01", "flt ", test::floatBytes(47.5f)).build(),
        withLoad({{.watts = 100, .atUs = 0}}));
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    pauseUntil(simulator, 3600 * secondUs);
    EXPECT_EQ(simulator.dieTemperature(), std::nullopt);
    EXPECT_EQ(client.read("Tp01"), test::floatBytes(47.5f));
}

// --- the sensors ---

// A driven sensor reads the die plus its offset in its key's own coding: a little-endian float,
// or big-endian 8.8 fixed point rounded to the nearest 1/256 and held within what it can say.
// With no load and no fans the die stands at the ambient temperature.
TEST(SimThermalSensors, ReadTheDiePlusTheirOffsetInTheirKeysCoding) {
    struct Case {
        const char* name;
        const char* type;
        double ambientC;
        double offsetC;
        test::Bytes reads;
    };
    const Case cases[] = {
        {"flt", "flt ", 30, 2.5, test::floatBytes(32.5f)},
        {"flt, below the die", "flt ", 20.1, -0.2, test::floatBytes(19.9f)},
        {"flt, below zero", "flt ", -10, -1.25, test::floatBytes(-11.25f)},
        {"sp78", "sp78", 30, -1.25, {0x1c, 0xc0}},
        {"sp78, below zero", "sp78", -10, -1.25, {0xf4, 0xc0}},
        {"sp78, rounded down", "sp78", 20, 0.001, {0x14, 0x00}},
        {"sp78, rounded up", "sp78", 20, 0.003, {0x14, 0x01}},
        {"sp78, capped above", "sp78", 200, 0, {0x7f, 0xff}},
        {"sp78, capped below", "sp78", -200, 0, {0x80, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Bytes before(std::string(c.type) == "sp78" ? 2 : 4, 0x00);
        sim::ThermalModel model = simpleModel();
        model.ambientC = c.ambientC;
        model.sensorOffsetsC = {{"Tx01", c.offsetC}};
        sim::Simulator simulator(
            test::MachineBuilder().key("Tx01", c.type, before).thermal(model).build());
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        const auto info = client.info("Tx01");
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->type, c.type);
        EXPECT_EQ(info->size, before.size());
        EXPECT_EQ(client.read("Tx01"), c.reads);
    }
}

// Keys the model does not name keep what they hold, whatever the die does: the air, the
// battery, a disconnected sensor at -127 °C, a key that begins with T but is no temperature.
TEST(SimThermalSensors, KeysItDoesNotNameKeepTheirValues) {
    const sim::Machine machine = test::MachineBuilder()
                                     .key("Tp01", "flt ", test::floatBytes(0))
                                     .key("TA0P", "sp78", {0x21, 0x80})
                                     .key("TB0T", "flt ", test::floatBytes(31.5f))
                                     .key("TCHP", "flt ", test::floatBytes(-127))
                                     .key("TZ0N", "ui8 ", {0x02})
                                     .thermal(simpleModel())
                                     .build();
    sim::Simulator simulator(machine, withLoad({{.watts = 30, .atUs = 0}}));
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    pauseUntil(simulator, 600 * secondUs);
    EXPECT_NEAR(readCelsius(client, "Tp01").value_or(0), 20 + 30 / 0.5 + 2.5, 1e-4);
    for (const sim::SimKey& key : machine.keys) {
        if (key.name != "Tp01") {
            EXPECT_EQ(client.read(key.name),
                      test::Bytes(key.value.begin(), key.value.begin() + key.size))
                << key.name;
        }
    }
}

// Every shipped Mac has a thermal model whose idle state reproduces the idle readings its file
// gives: a run that puts no load on it reads exactly those values, from power-on and an hour
// later, with its fans as they start.
class SimShippedThermal : public testing::TestWithParam<std::string> {};

TEST_P(SimShippedThermal, StartsFlatAtTheIdleReadingsOfItsFile) {
    const sim::Machine machine = shippedMachine(GetParam());
    ASSERT_TRUE(machine.thermal.has_value());
    ASSERT_GE(machine.thermal->sensorOffsetsC.size(), 6u);
    sim::Simulator simulator(machine);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    for (const std::uint64_t atUs : {std::uint64_t{0}, 3600 * secondUs}) {
        pauseUntil(simulator, atUs);
        for (const auto& [name, offset] : machine.thermal->sensorOffsetsC) {
            SCOPED_TRACE(name);
            const sim::SimKey* key = machine.findKey(name);
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(client.read(name),
                      test::Bytes(key->value.begin(), key->value.begin() + key->size));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, SimShippedThermal, testing::ValuesIn(test::shippedMachines()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return test::shippedMachineTestName(info.param);
                         });

// What the die drives is no value the run set: the state file keeps what the sensors held when
// the run began, and the next run's die starts settled afresh, at idle with the fans as the
// state leaves them (here 2000 RPM: 20 + 0 / (0.5 + 1) °C).
TEST(SimThermalState, DrivenSensorsStayOutOfTheStateFile) {
    test::TempDir dir;
    sim::Options options = withLoad({{.watts = 30, .atUs = 0}});
    options.statePath = dir.file("state.json");
    {
        sim::Simulator simulator(simpleMachine(), options);
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        pauseUntil(simulator, 600 * secondUs);
        ASSERT_TRUE(client.write("F0tg", test::floatBytes(2000)));
        ASSERT_TRUE(client.writeByte("F0md", 1));
        ASSERT_GT(die(simulator), 60);
    }
    const nlohmann::json state = nlohmann::json::parse(test::readFile(options.statePath));
    EXPECT_EQ(state["keys"]["F0md"], "01");
    EXPECT_EQ(state["keys"]["F0Ac"], "00 00 fa 44"); // 2000 RPM
    EXPECT_EQ(state["keys"]["Tp01"], "00 00 00 00");

    options.load.clear();
    sim::Simulator next(simpleMachine(), options);
    test::DriverClient client(next);
    EXPECT_EQ(die(next), 20);
    EXPECT_EQ(client.read("Tp01"), test::floatBytes(22.5f));
}

// --- sleep and wake ---

// A wake hands the fans back to the firmware at its time: every mode key reads 0 (or the system
// mode while a thermal manager holds the fans again, until a new unlock settles), the force
// bits and the unlock key are 0, the fans idle, and the targets keep their values. The trace
// shows the wake at its own time, between the pause that crossed it and the next call.
TEST(SimWake, HandsTheFansBackToTheFirmware) {
    struct Case {
        const char* file;
        std::function<void(sim::Simulator&, test::DriverClient&)> takeFans;
        std::vector<std::pair<const char*, test::Bytes>> afterWake;
        bool held;
    };
    const test::Bytes target = test::floatBytes(3000);
    const test::Bytes fixedTarget = test::fpe2Bytes(3000);
    const Case cases[] = {
        {"m3.json",
         [&](sim::Simulator& simulator, test::DriverClient& client) {
             ASSERT_TRUE(client.writeByte("Ftst", 1));
             simulator.pause(3'500'000);
             ASSERT_TRUE(client.writeByte("F0Md", 1));
             ASSERT_TRUE(client.write("F0Tg", target));
         },
         {{"Ftst", {0x00}},
          {"F0Md", {0x03}},
          {"F1Md", {0x03}},
          {"F0Tg", target},
          {"F0Ac", test::floatBytes(0)}},
         true},
        {"m1.json",
         [&](sim::Simulator&, test::DriverClient& client) {
             ASSERT_TRUE(client.writeByte("F0Md", 1));
             ASSERT_TRUE(client.write("F0Tg", target));
         },
         {{"Ftst", {0x00}}, {"F0Md", {0x00}}, {"F0Tg", target}, {"F0Ac", test::floatBytes(0)}},
         false},
        {"intel-2015.json",
         [&](sim::Simulator&, test::DriverClient& client) {
             ASSERT_TRUE(client.write("F0Tg", fixedTarget));
             const std::uint8_t fanZero[] = {0x00, 0x01};
             ASSERT_TRUE(client.write("FS! ", fanZero));
         },
         {{"FS! ", {0x00, 0x00}}, {"F0Tg", fixedTarget}, {"F0Ac", test::fpe2Bytes(1299)}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sim::Options options;
        options.wakesUs = {10 * secondUs};
        sim::Simulator simulator(shippedMachine(c.file), options);
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        c.takeFans(simulator, client);
        ASSERT_FALSE(simulator.fansHeld());
        ASSERT_NE(client.read("F0Ac"), c.afterWake.back().second); // the fan runs at its target
        pauseUntil(simulator, 3'500'000); // every case crosses the wake in one pause from here

        pauseUntil(simulator, 12 * secondUs);
        for (const auto& [key, value] : c.afterWake) {
            EXPECT_EQ(client.read(key), value) << key;
        }
        EXPECT_EQ(simulator.fansHeld(), c.held);

        const std::vector<sim::TraceEvent>& trace = simulator.trace();
        const auto wake = std::find_if(trace.begin(), trace.end(), [](const sim::TraceEvent& e) {
            return e.kind == sim::TraceEvent::Kind::wake;
        });
        ASSERT_NE(wake, trace.end());
        ASSERT_NE(wake, trace.begin());
        ASSERT_NE(wake + 1, trace.end());
        EXPECT_EQ(sim::toJsonLine(*wake), R"({"t_us":10000000,"event":"wake"})");
        EXPECT_EQ(sim::toJsonLine(*(wake - 1)), R"({"t_us":3500000,"pause_us":8500000})");
        EXPECT_EQ((wake + 1)->kind, sim::TraceEvent::Kind::structCall);
        EXPECT_EQ((wake + 1)->tUs, 12 * secondUs);
        EXPECT_EQ(traceLines(simulator, {sim::TraceEvent::Kind::wake}).size(), 1u);
    }
}

// Held again after a wake, the fans need the whole unlock once more.
TEST(SimWake, ManagerHoldsTheFansUntilANewUnlockSettles) {
    sim::Options options;
    options.wakesUs = {10 * secondUs};
    sim::Simulator simulator(shippedMachine("m3.json"), options);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    ASSERT_TRUE(client.writeByte("Ftst", 1));
    simulator.pause(3'500'000);
    ASSERT_TRUE(client.writeByte("F0Md", 1));

    pauseUntil(simulator, 11 * secondUs);
    EXPECT_FALSE(client.writeByte("F0Md", 1));
    EXPECT_EQ(test::lastReply(simulator).result(), 130);
    ASSERT_TRUE(client.writeByte("Ftst", 1));
    simulator.pause(3'499'999);
    EXPECT_TRUE(simulator.fansHeld());
    simulator.pause(1);
    EXPECT_FALSE(simulator.fansHeld());
    EXPECT_TRUE(client.writeByte("F0Md", 1));
}

// Wakes come in time order, each once, whatever order they were given in; one that falls in a
// pause that a signal cuts short comes before the signal.
TEST(SimWake, ComeInTimeOrderEachOnce) {
    sim::Options options;
    options.wakesUs = {3 * secondUs, secondUs, secondUs};
    options.signal = sim::ScheduledSignal{.number = SIGINT, .atUs = 3 * secondUs};
    sim::Simulator simulator(test::MachineBuilder().unlockSwitch().build(), options);
    test::SignalRecorder recorder(&simulator);
    simulator.pause(5'000'000);
    simulator.pause(5'000'000);
    using Kind = sim::TraceEvent::Kind;
    EXPECT_EQ(traceLines(simulator, {Kind::pause, Kind::wake, Kind::signal}),
              (std::vector<std::string>{
                  R"({"t_us":0,"pause_us":5000000})", R"({"t_us":1000000,"event":"wake"})",
                  R"({"t_us":1000000,"event":"wake"})", R"({"t_us":3000000,"event":"wake"})",
                  R"({"t_us":3000000,"signal":"INT"})", R"({"t_us":3000000,"pause_us":5000000})"}));
}

// A wake changes the machine for the runs after this one too, as a write would.
TEST(SimWake, IsSavedInTheStateFile) {
    test::TempDir dir;
    sim::Options options;
    options.statePath = dir.file("state.json");
    options.wakesUs = {secondUs};
    sim::Simulator simulator(shippedMachine("m3.json"), options);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    ASSERT_TRUE(client.writeByte("Ftst", 1));
    EXPECT_EQ(nlohmann::json::parse(test::readFile(options.statePath))["keys"]["Ftst"], "01");
    simulator.pause(2'000'000);
    EXPECT_TRUE(simulator.fansHeld());
    EXPECT_EQ(nlohmann::json::parse(test::readFile(options.statePath))["keys"]["Ftst"], "00");
}

TEST(SimTraceLine, Wake) {
    EXPECT_EQ(sim::toJsonLine({.kind = sim::TraceEvent::Kind::wake, .tUs = 1'500'000}),
              R"({"t_us":1500000,"event":"wake"})");
}

// --- the trace, kept in its file alone ---

// Without its events in memory the simulator works as before: the state is saved, the signal
// and the wakes come, and the file holds the same lines.
TEST(SimTraceMemory, EventsAreKeptOnlyWhenAsked) {
    std::vector<std::string> fileLines[2];
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        test::TempDir dir;
        sim::Options options;
        options.keepTrace = keep;
        options.tracePath = dir.file("trace.jsonl");
        options.statePath = dir.file("state.json");
        options.wakesUs = {secondUs};
        options.signal = sim::ScheduledSignal{.number = SIGTERM, .atUs = 2 * secondUs};
        {
            sim::Simulator simulator(shippedMachine("m1.json"), options);
            test::SignalRecorder recorder(&simulator);
            test::DriverClient client(simulator);
            ASSERT_TRUE(client.writeByte("F0Md", 1));
            simulator.pause(3'000'000);
            simulator.recordOutput(sim::OutputStream::standardError, "done");
            EXPECT_EQ(recorder.raised(),
                      (std::vector<test::SignalRecorder::Raised>{{SIGTERM, 2 * secondUs}}));
            EXPECT_EQ(client.read("F0Md"), test::Bytes{0x00});

            std::istringstream file(test::readFile(options.tracePath));
            for (std::string line; std::getline(file, line);) {
                fileLines[keep ? 0 : 1].push_back(line);
            }
            std::vector<std::string> kept;
            for (const sim::TraceEvent& event : simulator.trace()) {
                kept.push_back(sim::toJsonLine(event));
            }
            EXPECT_EQ(kept, keep ? fileLines[0] : std::vector<std::string>{});
        }
        EXPECT_EQ(nlohmann::json::parse(test::readFile(options.statePath))["keys"]["F0Md"], "00");
    }
    EXPECT_GT(fileLines[0].size(), 10u);
    EXPECT_EQ(fileLines[1], fileLines[0]);
}

// --- from the environment ---

class SimThermalFromEnvironment : public testing::Test {
  protected:
    void SetUp() override { clearEnvironment(); }
    void TearDown() override { clearEnvironment(); }

    static void clearEnvironment() {
        for (const char* name : {"AERIDON_SIM_MACHINE", "AERIDON_SIM_STATE", "AERIDON_SIM_TRACE",
                                 "AERIDON_SIM_CLOCK", "AERIDON_SIM_EUID", "AERIDON_SIM_SIGNAL",
                                 "AERIDON_SIM_LOAD", "AERIDON_SIM_EVENT", "AERIDON_SIM_SAMPLE"}) {
            unsetenv(name);
        }
    }

    // The simulator for `machine`, on the virtual clock so that nothing here can sleep.
    std::unique_ptr<sim::Simulator> fromEnvironment(const sim::Machine& machine) {
        const std::string path = dir.file("machine.json");
        test::writeFile(path, sim::formatMachine(machine));
        setenv("AERIDON_SIM_MACHINE", path.c_str(), 1);
        setenv("AERIDON_SIM_CLOCK", "virtual", 1);
        return sim::Simulator::fromEnvironment(
            [this](const std::string& line) { reported.push_back(line); });
    }

    test::TempDir dir;
    std::vector<std::string> reported;
};

// A die that settles within a millisecond in 0 °C air at 1 W/°C: once settled it reads the
// load in watts. Its idle load is 1 W.
sim::Machine wattMeter() {
    return test::MachineBuilder()
        .key("Tp01", "flt ", test::floatBytes(0))
        .thermal({.ambientC = 0,
                  .idleW = 1,
                  .heatCapacityJPerC = 0.001,
                  .conductanceWPerC = 1,
                  .conductancePerKrpmWPerC = 1,
                  .sensorOffsetsC = {{"Tp01", 0}}})
        .build();
}

// AERIDON_SIM_LOAD: watts (digits, and optionally a point and more digits), "@", whole
// milliseconds, the steps separated by commas. Anything else is reported and the load left at
// idle.
TEST_F(SimThermalFromEnvironment, LoadComesFromTheEnvironment) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::uint64_t, double>> wattsAt; // milliseconds; empty: refused
        std::string shown{};                                   // the text as the message quotes it
    };
    const Case cases[] = {
        {"30@0", {{1000, 30}}},
        {"12.5@1500,0@60000", {{1000, 1}, {2500, 12.5}, {61000, 0}}},
        {"0.25@0007", {{1, 1}, {1000, 0.25}}},
        {"5@2000,7@2000", {{1000, 1}, {3000, 7}}},
        {"100@3000,2@1000", {{1500, 2}, {4000, 100}}},
        {"30", {}, "30"},
        {"30@", {}, "30@"},
        {"@0", {}, "@0"},
        {"-1@0", {}, "-1@0"},
        {"+1@0", {}, "+1@0"},
        {"1e3@0", {}, "1e3@0"},
        {".5@0", {}, ".5@0"},
        {"5.@0", {}, "5.@0"},
        {"1.2.3@0", {}, "1.2.3@0"},
        {"30W@0", {}, "30W@0"},
        {"30@1.5", {}, "30@1.5"},
        {"30@-1", {}, "30@-1"},
        {"30 @0", {}, "30 @0"},
        {"30@ 0", {}, "30@ 0"},
        {"30@0,", {}, "30@0,"},
        {",30@0", {}, ",30@0"},
        {"30@0,,5@1", {}, "30@0,,5@1"},
        {"30@0;5@1", {}, "30@0;5@1"},
        {"30@18446744073709552", {}, "30@18446744073709552"},
        {"30@1\x1b", {}, "30@1\\u001b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reported.clear();
        setenv("AERIDON_SIM_LOAD", c.text.c_str(), 1);

        const auto simulator = fromEnvironment(wattMeter());

        const std::vector<std::string> expected =
            c.wattsAt.empty()
                ? std::vector<std::string>{"aeridon: simulated load " + c.shown +
                                           ": must be watts @ milliseconds, separated by commas"}
                : std::vector<std::string>{};
        EXPECT_EQ(reported, expected);
        EXPECT_EQ(simulator->problems(), expected);
        const auto wattsAt = c.wattsAt.empty()
                                 ? std::vector<std::pair<std::uint64_t, double>>{{60'000, 1}}
                                 : c.wattsAt;
        for (const auto& [milliseconds, watts] : wattsAt) {
            pauseUntil(*simulator, milliseconds * 1000);
            EXPECT_EQ(simulator->dieTemperature(), watts) << "at " << milliseconds << " ms";
        }
    }
}

// AERIDON_SIM_EVENT: "wake@<milliseconds>", separated by commas. Anything else is reported and
// the machine never sleeps. The built tool's trace is in its file alone.
TEST_F(SimThermalFromEnvironment, EventsComeFromTheEnvironment) {
    struct Case {
        std::string text;
        std::vector<std::uint64_t> wakesMs; // empty: refused
        std::string shown{};
    };
    const Case cases[] = {
        {"wake@1500", {1500}},
        {"wake@0", {0}},
        {"wake@2000,wake@1000", {1000, 2000}},
        {"wake@5,wake@0005", {5, 5}},
        {"wake", {}, "wake"},
        {"wake@", {}, "wake@"},
        {"@5", {}, "@5"},
        {"Wake@5", {}, "Wake@5"},
        {"sleep@5", {}, "sleep@5"},
        {"wake@1.5", {}, "wake@1.5"},
        {"wake@-1", {}, "wake@-1"},
        {"wake@5 ", {}, "wake@5 "},
        {"wake @5", {}, "wake @5"},
        {"wake@5,", {}, "wake@5,"},
        {",wake@5", {}, ",wake@5"},
        {"wake@5,sleep@6", {}, "wake@5,sleep@6"},
        {"wake@18446744073709552", {}, "wake@18446744073709552"},
        {"wake@1\x1b", {}, "wake@1\\u001b"},
    };
    const std::string tracePath = dir.file("trace.jsonl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reported.clear();
        std::filesystem::remove(tracePath);
        setenv("AERIDON_SIM_EVENT", c.text.c_str(), 1);
        setenv("AERIDON_SIM_TRACE", tracePath.c_str(), 1);

        const auto simulator = fromEnvironment(test::MachineBuilder().unlockSwitch().build());
        simulator->pause(4'000'000);
        simulator->pause(0);

        const std::vector<std::string> expected =
            c.wakesMs.empty()
                ? std::vector<std::string>{"aeridon: simulated event " + c.shown +
                                           ": must be wake @ milliseconds, separated by commas"}
                : std::vector<std::string>{};
        EXPECT_EQ(reported, expected);
        EXPECT_EQ(simulator->problems(), expected);
        // A wake at 0 comes before the first pause, the others at the call after the pause.
        std::string wakesAtZero;
        std::string laterWakes;
        for (std::uint64_t milliseconds : c.wakesMs) {
            (milliseconds == 0 ? wakesAtZero : laterWakes) +=
                "{\"t_us\":" + std::to_string(milliseconds * 1000) + ",\"event\":\"wake\"}\n";
        }
        const std::string traced = wakesAtZero + "{\"t_us\":0,\"pause_us\":4000000}\n" +
                                   laterWakes + "{\"t_us\":4000000,\"pause_us\":0}\n";
        EXPECT_EQ(test::readFile(tracePath), traced);
        EXPECT_EQ(simulator->trace().size(), 0u);
    }
}

// AERIDON_SIM_SAMPLE: the period of the trace's samples, in whole milliseconds above 0.
// Anything else is reported and the trace takes no sample.
TEST_F(SimThermalFromEnvironment, SamplePeriodComesFromTheEnvironment) {
    struct Case {
        std::string text;
        std::vector<std::uint64_t> samplesUs; // over 2.5 s; empty: refused
        std::string shown{};
    };
    const Case cases[] = {
        {"1000", {0, 1'000'000, 2'000'000}},
        {"0700", {0, 700'000, 1'400'000, 2'100'000}},
        {"2501", {0}},
        {"0", {}, "0"},
        {"-5", {}, "-5"},
        {"1.5", {}, "1.5"},
        {"1000 ", {}, "1000 "},
        {"1s", {}, "1s"},
        {"18446744073709552", {}, "18446744073709552"},
        {"1\x1b", {}, "1\\u001b"},
    };
    const std::string tracePath = dir.file("trace.jsonl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reported.clear();
        std::filesystem::remove(tracePath);
        setenv("AERIDON_SIM_SAMPLE", c.text.c_str(), 1);
        setenv("AERIDON_SIM_TRACE", tracePath.c_str(), 1);

        const auto simulator = fromEnvironment(wattMeter());
        simulator->pause(2'500'000);
        simulator->pause(0);

        const std::vector<std::string> expected =
            c.samplesUs.empty()
                ? std::vector<std::string>{"aeridon: simulated sample " + c.shown +
                                           ": must be a whole number of milliseconds above 0"}
                : std::vector<std::string>{};
        EXPECT_EQ(reported, expected);
        EXPECT_EQ(simulator->problems(), expected);
        std::vector<std::uint64_t> samplesUs;
        std::istringstream lines(test::readFile(tracePath));
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json event = nlohmann::json::parse(line);
            if (event.value("event", "") == "sample") {
                samplesUs.push_back(event["t_us"]);
                EXPECT_EQ(event["die_c"], 1.0);
            }
        }
        EXPECT_EQ(samplesUs, c.samplesUs);
    }
}

// The problems of the settings come after the machine file's and before the other files', in
// the order the variables are read.
TEST_F(SimThermalFromEnvironment, SettingProblemsAreReportedInOrder) {
    const std::string tracePath = dir.file("missing-dir/trace.jsonl");
    setenv("AERIDON_SIM_TRACE", tracePath.c_str(), 1);
    setenv("AERIDON_SIM_EUID", "nobody", 1);
    setenv("AERIDON_SIM_SIGNAL", "STOP@1", 1);
    setenv("AERIDON_SIM_LOAD", "hot", 1);
    setenv("AERIDON_SIM_EVENT", "nap@1", 1);
    setenv("AERIDON_SIM_SAMPLE", "often", 1);
    setenv("AERIDON_SIM_MACHINE", dir.file("absent.json").c_str(), 1);

    const auto simulator = sim::Simulator::fromEnvironment(
        [this](const std::string& line) { reported.push_back(line); });

    const std::vector<std::string> expected{
        "aeridon: simulated machine " + dir.file("absent.json") + ": No such file or directory",
        "aeridon: simulated euid nobody: must be a whole number",
        "aeridon: simulated signal STOP@1: must be INT, TERM or HUP @ milliseconds",
        "aeridon: simulated load hot: must be watts @ milliseconds, separated by commas",
        "aeridon: simulated event nap@1: must be wake @ milliseconds, separated by commas",
        "aeridon: simulated sample often: must be a whole number of milliseconds above 0",
        "aeridon: simulated trace " + tracePath + ": No such file or directory"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator->problems(), expected);
}

// --- the machine file ---

// Keys for the thermal sections below: sensors of both codings, and keys that cannot be one.
const char* const sensorKeys = R"("keys": [
    {"key": "Tp01", "type": "flt ", "value": "00 00 00 00"},
    {"key": "TC0P", "type": "sp78", "value": "00 00"},
    {"key": "FNum", "type": "ui8 ", "value": "01"},
    {"key": "Tp02", "type": "flt ", "value": "00 00"},
    {"key": "TC0D", "type": "sp78", "value": "00 00", "size": 4}])";

const nlohmann::json goodThermal = {{"ambient_c", 25},
                                    {"idle_w", 7.5},
                                    {"heat_capacity_j_per_c", 24},
                                    {"conductance_w_per_c", 0.35},
                                    {"conductance_per_krpm_w_per_c", 0.025},
                                    {"sensors", {{"Tp01", 3.3}, {"TC0P", -2}}}};

std::string machineWith(const nlohmann::json& thermal) {
    return std::string("{") + sensorKeys + R"(, "thermal": )" + thermal.dump() + "}";
}

nlohmann::json thermalWith(const char* field, const nlohmann::json& value) {
    nlohmann::json thermal = goodThermal;
    thermal[field] = value;
    return thermal;
}

TEST(SimThermalFile, IsReadWithItsFieldsAndSensors) {
    std::string error;
    const std::optional<sim::Machine> machine = sim::parseMachine(machineWith(goodThermal), error);
    ASSERT_TRUE(machine.has_value()) << error;
    ASSERT_TRUE(machine->thermal.has_value());
    EXPECT_EQ(machine->thermal->ambientC, 25);
    EXPECT_EQ(machine->thermal->idleW, 7.5);
    EXPECT_EQ(machine->thermal->heatCapacityJPerC, 24);
    EXPECT_EQ(machine->thermal->conductanceWPerC, 0.35);
    EXPECT_EQ(machine->thermal->conductancePerKrpmWPerC, 0.025);
    EXPECT_EQ(machine->thermal->sensorOffsetsC,
              (std::map<std::string, double>{{"TC0P", -2}, {"Tp01", 3.3}}));

    // The bounds themselves, and no sensors at all, are allowed.
    nlohmann::json edges = thermalWith("idle_w", 0);
    edges["ambient_c"] = -40;
    edges["sensors"] = nlohmann::json::object();
    const std::optional<sim::Machine> bare = sim::parseMachine(machineWith(edges), error);
    ASSERT_TRUE(bare.has_value()) << error;
    EXPECT_EQ(bare->thermal->idleW, 0);
    EXPECT_EQ(bare->thermal->ambientC, -40);
    EXPECT_TRUE(bare->thermal->sensorOffsetsC.empty());
}

TEST(SimThermalFile, MalformedSectionIsRefusedWithItsError) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::string sensorCoding =
        R"(must be a "flt " key of 4 bytes or an "sp78" key of 2 bytes)";
    const std::string needs = "thermal: needs ambient_c, idle_w, heat_capacity_j_per_c, "
                              "conductance_w_per_c, conductance_per_krpm_w_per_c and sensors";
    std::vector<Case> cases = {
        {"not an object", machineWith(5), "thermal: must be an object"},
        {"unknown field", machineWith(thermalWith("fan_w", 1)), "thermal.fan_w: unknown field"},
        {"ambient as text", machineWith(thermalWith("ambient_c", "25")),
         "thermal.ambient_c: must be a number"},
        {"ambient null", machineWith(thermalWith("ambient_c", nullptr)),
         "thermal.ambient_c: must be a number"},
        {"negative idle load", machineWith(thermalWith("idle_w", -0.5)),
         "thermal.idle_w: must be a number of at least 0"},
        {"no heat capacity", machineWith(thermalWith("heat_capacity_j_per_c", 0)),
         "thermal.heat_capacity_j_per_c: must be a number above 0"},
        {"negative heat capacity", machineWith(thermalWith("heat_capacity_j_per_c", -24)),
         "thermal.heat_capacity_j_per_c: must be a number above 0"},
        {"no conductance", machineWith(thermalWith("conductance_w_per_c", 0)),
         "thermal.conductance_w_per_c: must be a number above 0"},
        {"fans that do not cool", machineWith(thermalWith("conductance_per_krpm_w_per_c", 0)),
         "thermal.conductance_per_krpm_w_per_c: must be a number above 0"},
        {"conductance as a flag", machineWith(thermalWith("conductance_per_krpm_w_per_c", true)),
         "thermal.conductance_per_krpm_w_per_c: must be a number above 0"},
        {"sensors as an array", machineWith(thermalWith("sensors", nlohmann::json::array())),
         "thermal.sensors: must be an object"},
        {"sensor that is no key", machineWith(thermalWith("sensors", {{"Tp99", 1}})),
         "thermal.sensors.Tp99: the machine has no such key"},
        {"sensor of another type", machineWith(thermalWith("sensors", {{"FNum", 1}})),
         "thermal.sensors.FNum: " + sensorCoding},
        {"flt sensor of 2 bytes", machineWith(thermalWith("sensors", {{"Tp02", 1}})),
         "thermal.sensors.Tp02: " + sensorCoding},
        {"sp78 sensor of 4 bytes", machineWith(thermalWith("sensors", {{"TC0D", 1}})),
         "thermal.sensors.TC0D: " + sensorCoding},
        {"offset as text", machineWith(thermalWith("sensors", {{"Tp01", "3"}})),
         "thermal.sensors.Tp01: must be a number"},
        {"sensor name with a control character",
         machineWith(thermalWith("sensors", {{"T\x01p0", 1}})),
         "thermal.sensors.T\\u0001p0: the machine has no such key"},
    };
    for (const auto& [field, value] : goodThermal.items()) {
        nlohmann::json missing = goodThermal;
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
