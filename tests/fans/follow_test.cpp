#include "fans/fan_keys.h"
#include "fans/follow.h"
#include "fans/text.h"

#include "fan_fixture.h"
#include "platform/signals.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using test::concat;
using test::FanSession;
using test::Ops;

constexpr std::uint64_t secondUs = 1'000'000;
const std::string interval = "pause 2000000";

// Two fans of 1000-2000 RPM whose mode keys confirm at once, two cpu sensors (the hotter at
// 60 °C), a gpu sensor and another one. On the curve below, 60 °C is 20 %: targets of 1200 RPM.
test::MachineBuilder twoFans() {
    test::MachineBuilder builder;
    builder.model("Mac16,1")
        .fanCount(2)
        .fan(0, {.minimum = 1000, .maximum = 2000})
        .fan(1, {.minimum = 1000, .maximum = 2000})
        .key("Tp01", "flt ", test::floatBytes(55))
        .key("Tp05", "flt ", test::floatBytes(60))
        .key("Tg05", "flt ", test::floatBytes(70))
        .key("TB0T", "flt ", test::floatBytes(35));
    return builder;
}

FollowSettings settings(SensorChoice sensor = {}) {
    const FanSelection everyFan;
    return {TemperatureCurve({{50, 0}, {70, 40}, {85, 100}}),
            std::move(sensor),
            2 * 1'000'000,
            3,
            std::nullopt,
            everyFan};
}

sim::Options stopAt(std::uint64_t atUs) {
    sim::Options options;
    options.signal = sim::ScheduledSignal{.number = SIGTERM, .atUs = atUs};
    return options;
}

// follow() as the command runs it: interruptible, with stop signals caught, after the fan count
// is read.
FollowOutcome runFollow(FanSession& session, const FollowSettings& chosen,
                        FollowObserver* observer = nullptr) {
    const platform::CatchStopSignals stops;
    session.smc().setInterruptible(true);
    const std::optional<std::uint8_t> count = countFans(session.smc(), chosen.fans).count;
    const FollowOutcome outcome =
        follow(session.smc(), chosen, FanWriteStrategy::direct, count, observer);
    session.smc().setInterruptible(false);
    return outcome;
}

// The requests after the first interval's pause.
Ops afterFirstInterval(const Ops& ops) {
    const auto first = std::find(ops.begin(), ops.end(), interval);
    return first == ops.end() ? Ops{} : Ops(first + 1, ops.end());
}

TEST(Follow, AnIntervalAfterTheFirstOnlyReadsTheSensorsInUseAndTheModeKeys) {
    FanSession session(twoFans().build(), stopAt(7 * secondUs));
    const FollowOutcome outcome = runFollow(session, settings());
    EXPECT_EQ(outcome.end, FollowEnd::stopped);
    const Ops steady = {"read Tp01", "read Tp05", "read F0md", "read F1md"};
    const Ops firstInterval = {"read Tp01", "read Tp05", "info F0md",
                               "read F0md", "info F1md", "read F1md"};
    // The pause that the signal cuts short ends the run: nothing is asked after it.
    EXPECT_EQ(
        afterFirstInterval(session.ops()),
        concat({firstInterval, {interval}, steady, {interval}, steady, {interval, "signal 15"}}));
    EXPECT_EQ(session.standardError(),
              "follow: cpu: 2 sensors, hottest now Tp05 (CPU performance core)\n"
              "SMC: manual F0md ok (attempt 1)\n"
              "SMC: manual F1md ok (attempt 1)\n"
              "follow: Tp05 60 °C, fans at 20 %\n");
    EXPECT_FLOAT_EQ(test::floatFrom(session.key("F0tg").value), 1200);
    EXPECT_FLOAT_EQ(test::floatFrom(session.key("F1tg").value), 1200);
}

TEST(Follow, EachSensorChoiceReadsItsOwnSensors) {
    struct Case {
        SensorSource source;
        const char* key;
        std::string line; // the level line: the hottest sensor of the choice
        Ops reads;        // the sensor reads of every interval
    };
    const Case cases[] = {
        {SensorSource::cpu, "", "follow: Tp05 60 °C, fans at 20 %\n", {"read Tp01", "read Tp05"}},
        {SensorSource::gpu, "", "follow: Tg05 70 °C, fans at 40 %\n", {"read Tg05"}},
        {SensorSource::hottest,
         "",
         "follow: Tg05 70 °C, fans at 40 %\n",
         {"read Tp01", "read Tp05", "read Tg05", "read TB0T"}},
        {SensorSource::key, "TB0T", "follow: TB0T 35 °C, fans at 0 %\n", {"read TB0T"}},
    };
    for (const Case& c : cases) {
        const SensorChoice sensor{c.source, c.key};
        FanSession session(twoFans().build(), stopAt(3 * secondUs));
        EXPECT_EQ(runFollow(session, settings(sensor)).end, FollowEnd::stopped);
        EXPECT_TRUE(session.standardError().ends_with(c.line)) << session.standardError();
        const Ops after = afterFirstInterval(session.ops());
        EXPECT_EQ(Ops(after.begin(), after.begin() + static_cast<long>(c.reads.size())), c.reads)
            << sensor.name();
    }
}

// The fan count, read before the run as the command reads it, is read once: every take goes by
// it. One that cannot be read is read again by the take, with the hand-back's tries each time,
// and the take then finds no fan. (A Mac without
// fans never gets to the run: the command ends at its count, as the command's tests show.)
TEST(Follow, TheFanCountIsReadFirstAndOnce) {
    struct Case {
        const char* name;
        sim::Machine machine;
        FollowEnd end;
        int countReads;
    };
    const Case cases[] = {
        {"two fans", twoFans().build(), FollowEnd::stopped, 1},
        {"unreadable", twoFans().on("FNum").read(sim::Answer::refuse).build(), FollowEnd::noFan, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FanSession session(c.machine, stopAt(5 * secondUs));
        EXPECT_EQ(runFollow(session, settings()).end, c.end);
        const Ops ops = session.ops();
        ASSERT_GE(ops.size(), 2u);
        EXPECT_EQ(Ops(ops.begin(), ops.begin() + 2), (Ops{"info FNum", "read FNum"}));
        EXPECT_EQ(test::countOf(ops, "read FNum"), c.countReads);
    }
}

// Sensors are found before anything is written; without one, nothing is.
TEST(Follow, WithoutASensorOfTheChoiceNothingIsWritten) {
    struct Case {
        const char* name;
        sim::Machine machine;
        SensorSource source;
        const char* key;
    };
    const Case cases[] = {
        {"unknown key", twoFans().build(), SensorSource::key, "TC0P"},
        {"not a temperature", twoFans().build(), SensorSource::key, "FNum"},
        {"disconnected", twoFans().key("TCHP", "flt ", test::floatBytes(-127)).build(),
         SensorSource::key, "TCHP"},
        {"unreadable", twoFans().on("Tp05").read(sim::Answer::fail).build(), SensorSource::key,
         "Tp05"},
        {"no gpu sensor", twoFans().on("Tg05").info(sim::Answer::refuse).build(), SensorSource::gpu,
         ""},
        {"keys not listed", twoFans().index(sim::Answer::refuse).build(), SensorSource::cpu, ""},
    };
    for (const Case& c : cases) {
        FanSession session(c.machine);
        EXPECT_EQ(runFollow(session, settings({c.source, c.key})).end, FollowEnd::noSensor)
            << c.name;
        for (const std::string& op : session.ops()) {
            EXPECT_FALSE(op.starts_with("write")) << c.name << ": " << op;
        }
        EXPECT_EQ(session.standardError(), "") << c.name;
    }
}

// Three failed readings in a row lose the sensor; fewer, or failures with a good reading between
// them, do not. Tp05's requests: 1 its information, 2 the reading that found it, then one reading
// per interval from 3 on.
TEST(Follow, ThreeFailedReadingsInARowLoseTheSensor) {
    struct Case {
        std::vector<std::uint32_t> absent;
        FollowEnd end;
        int intervals; // the pauses the run made
    };
    const Case cases[] = {
        {{4, 5, 6}, FollowEnd::lostSensor, 4},
        {{3, 4, 5}, FollowEnd::lostSensor, 3},
        {{3, 4, 6, 7, 9, 10}, FollowEnd::stopped, 9},
        {{4, 5}, FollowEnd::stopped, 9},
    };
    for (const Case& c : cases) {
        FanSession session(twoFans().on("Tp05").absentCalls(c.absent).build(),
                           stopAt(17 * secondUs));
        EXPECT_EQ(runFollow(session, settings({SensorSource::key, "Tp05"})).end, c.end);
        EXPECT_EQ(test::countOf(session.ops(), interval), c.intervals);
    }
}

// F0md's requests: 1 found, 2-6 the attempt that took manual mode (the write three, the
// read-back two), 7 and 8 the first interval's check (information, read).
TEST(Follow, AFanTheSmcLetGoOfIsTakenBackWithItsTargetWrittenAgain) {
    FanSession session(twoFans().on("F0md").absentCalls({8}).build(), stopAt(5 * secondUs));
    EXPECT_EQ(runFollow(session, settings()).end, FollowEnd::stopped);
    EXPECT_EQ(session.standardError(),
              "follow: cpu: 2 sensors, hottest now Tp05 (CPU performance core)\n"
              "SMC: manual F0md ok (attempt 1)\n"
              "SMC: manual F1md ok (attempt 1)\n"
              "follow: Tp05 60 °C, fans at 20 %\n"
              "SMC: manual F0md ok (attempt 1)\n"
              "follow: fan 0 taken back into manual mode\n");
    const Ops retaken = {
        "read Tp01", "read Tp05",     "info F0md", "read F0md", "info F0md",
        "info F0md", "write F0md 01", "info F0md", "read F0md", "write F0tg 00 00 96 44",
        "info F1md", "read F1md",     interval,    "read Tp01", "read Tp05",
        "read F0md", "read F1md",     interval,    "signal 15"};
    EXPECT_EQ(afterFirstInterval(session.ops()), retaken);
}

// Requests naming a key from `first` on, and for as long as any run here lasts.
std::vector<std::uint32_t> goneFrom(std::uint32_t first, std::uint32_t last = 100'000) {
    std::vector<std::uint32_t> gone;
    for (std::uint32_t request = first; request <= last; ++request) {
        gone.push_back(request);
    }
    return gone;
}

// The moment the first pause of `length` in the trace began.
std::uint64_t firstPauseAtUs(const sim::Simulator& simulator, std::uint32_t length) {
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind == sim::TraceEvent::Kind::pause && event.pauseUs == length) {
            return event.tUs;
        }
    }
    return 0;
}

// F0md's requests 1-7 take fan 0 and check it once; from the 8th it is gone. The fan is tried
// again at every interval, fan 1 kept meanwhile, until a minute has passed since it was lost.
TEST(Follow, AFanThatCannotBeTakenBackForAMinuteEndsTheRun) {
    FanSession session(twoFans().on("F0md").absentCalls(goneFrom(8)).build());
    const FollowOutcome outcome = runFollow(session, settings());
    EXPECT_EQ(outcome.end, FollowEnd::lostFan);
    EXPECT_EQ(outcome.fan, 0);
    EXPECT_TRUE(session.standardError().ends_with("SMC: failed to enter manual mode via F0md\n"));
    // Lost at the end of the first interval. Each try is 20 attempts with their pauses, 2 s,
    // and the tries are an interval apart: the one that starts 60 s later fails at 62 s.
    const std::uint64_t lostAtUs = firstPauseAtUs(session.simulator(), 2'000'000) + 2'000'000;
    EXPECT_EQ(session.simulator().nowMicroseconds() - lostAtUs, 62'000'000u);
    const Ops ops = session.ops();
    EXPECT_EQ(test::countOf(ops, "read F1md"), test::countOf(ops, interval));
    EXPECT_EQ(test::countOf(ops, "SMC: failed to enter manual mode via F0md"), 0);
    // What the hand-back will go by: the fan count and both fans' keys.
    ASSERT_EQ(outcome.taken.fans.size(), 2u);
    EXPECT_EQ(outcome.taken.count, 2);
    EXPECT_EQ(outcome.taken.fans[0].modeKey, "F0md");
    EXPECT_EQ(outcome.taken.fans[1].targetKey, "F1tg");
}

// A fan that comes back within the minute is taken back, and the run goes on.
TEST(Follow, AFanLostForAWhileIsTakenBackAtALaterInterval) {
    FanSession session(twoFans().on("F0md").absentCalls(goneFrom(8, 60)).build(),
                       stopAt(40 * secondUs));
    const FollowOutcome outcome = runFollow(session, settings());
    EXPECT_EQ(outcome.end, FollowEnd::stopped);
    const std::string errors = session.standardError();
    EXPECT_NE(errors.find("SMC: failed to enter manual mode via F0md\n"), std::string::npos);
    EXPECT_TRUE(errors.ends_with("follow: fan 0 taken back into manual mode\n"));
    EXPECT_FLOAT_EQ(test::floatFrom(session.key("F0tg").value), 1200);
    EXPECT_EQ(session.key("F0md").value[0], 1);
}

TEST(Follow, NoFanInManualModeEndsTheRunAtOnce) {
    FanSession session(twoFans()
                           .on("F0md")
                           .write(sim::Answer::refuse)
                           .on("F1md")
                           .write(sim::Answer::refuse)
                           .build());
    EXPECT_EQ(runFollow(session, settings()).end, FollowEnd::noFan);
    EXPECT_EQ(test::countOf(session.ops(), interval), 0);
}

// Two fans of 1000-2000 RPM and one cpu sensor, Tp01, that reads the die: 20 °C air, 20 W at
// idle and 1 W/°C whatever the fans do, so the die settles at 20 °C plus the load in watts, with
// a time constant of a second.
test::MachineBuilder heatedFans() {
    test::MachineBuilder builder;
    builder.model("Mac16,1")
        .fanCount(2)
        .fan(0, {.minimum = 1000, .maximum = 2000})
        .fan(1, {.minimum = 1000, .maximum = 2000})
        .key("Tp01", "flt ", test::floatBytes(40))
        .thermal({.ambientC = 20,
                  .idleW = 20,
                  .heatCapacityJPerC = 1,
                  .conductanceWPerC = 1,
                  .conductancePerKrpmWPerC = 0,
                  .sensorOffsetsC = {{"Tp01", 0}}});
    return builder;
}

// The load in steps, and a stop at `stopUs`.
sim::Options loadThenStop(std::vector<sim::LoadStep> load, std::uint64_t stopUs) {
    sim::Options options = stopAt(stopUs);
    options.load = std::move(load);
    return options;
}

// The turns to and from the system alone: without the quarter hour on the curve that a take
// holds the fans for, which a test of its own shows.
FollowSettings autoBelow55() {
    FollowSettings chosen = settings();
    chosen.autoBelow = 55;
    chosen.onCurveAtLeastUs = 0;
    return chosen;
}

// The operations from the first one that names `key` on.
Ops fromFirst(const Ops& ops, const std::string& key) {
    const auto first = std::find_if(ops.begin(), ops.end(), [&](const std::string& op) {
        return op.find(key) != std::string::npos;
    });
    return Ops(first, ops.end());
}

// A cool Mac is left to the system: no fan is taken, nothing written, no mode key read; a load
// step above 55 °C takes the fans as set-percent takes them, and the cooling that follows, below
// 52 °C, gives them back as auto does.
TEST(FollowAutoBelow, TheFansBelongToTheSystemBelowTheThreshold) {
    FanSession session(heatedFans().build(), loadThenStop({{.watts = 50, .atUs = 9 * secondUs},
                                                           {.watts = 20, .atUs = 29 * secondUs}},
                                                          40 * secondUs));
    EXPECT_EQ(runFollow(session, autoBelow55()).end, FollowEnd::stopped);
    const Ops ops = session.ops();
    // The fan count first, once; then, at 40 °C until the step, each interval reads the sensor
    // and nothing else, up to the take of fan 0.
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(Ops(ops.begin(), ops.begin() + 2), (Ops{"info FNum", "read FNum"}));
    const auto take = std::find(ops.begin(), ops.end(), "info F0Mn");
    ASSERT_NE(take, ops.end());
    for (auto op = ops.begin() + 2; op != take; ++op) {
        EXPECT_TRUE(*op == "read Tp01" || *op == interval || op->starts_with("info T") ||
                    op->starts_with("index ") || op->starts_with("info #KEY") ||
                    op->starts_with("read #KEY"))
            << *op;
    }
    EXPECT_EQ(session.standardError(),
              "follow: cpu: 1 sensor, hottest now Tp01 (CPU performance core)\n"
              "follow: Tp01 40 °C, fans under automatic control\n"
              "SMC: manual F0md ok (attempt 1)\n"
              "SMC: manual F1md ok (attempt 1)\n"
              "follow: Tp01 59 °C, fans at 17.9 %\n"
              "follow: Tp01 68.5 °C, fans at 37 %\n"
              "follow: Tp01 69.8 °C, fans at 39.6 %\n"
              "follow: Tp01 70 °C, fans at 39.9 %\n"
              "follow: Tp01 70 °C, fans at 40 %\n"
              "follow: Tp01 51 °C, fans under automatic control\n");
    // The take went by the count read at the start, and so does the give-back, with the keys the
    // take found: no fan count, no lookup, each mode read back before its target is cleared.
    const Ops giveBack = fromFirst(Ops(take, ops.end()), "write F0md 00");
    ASSERT_GE(giveBack.size(), 2u);
    EXPECT_EQ(test::countOf(Ops(take, ops.end()), "read FNum"), 0);
    EXPECT_EQ(Ops(giveBack.begin(), giveBack.begin() + 2), (Ops{"write F0md 00", "read F0md"}));
    EXPECT_EQ(test::countOf(giveBack, "info F0Md"), 0);
    for (const char* key : {"F0md", "F1md", "F0tg", "F1tg"}) {
        EXPECT_EQ(session.key(key).value[0], 0) << key;
    }
    // Back with the system, an interval reads the sensor alone again.
    EXPECT_EQ(Ops(ops.end() - 3, ops.end()), (Ops{"read Tp01", interval, "signal 15"}));
}

// Fans taken under --auto-below stay on the curve for a quarter of an hour, however soon the Mac
// cools: a light load that hovers around the threshold would otherwise hand them back and forth.
TEST(FollowAutoBelow, TheFansStayOnTheCurveAQuarterOfAnHourAfterATake) {
    FollowSettings held = autoBelow55();
    held.onCurveAtLeastUs = onCurveAtLeastUs;
    // Taken at 10 s, at the first reading above 55 °C; cooled below 52 °C from 31 s, and to 40 °C
    // soon after.
    const std::vector<sim::LoadStep> load{{.watts = 50, .atUs = 9 * secondUs},
                                          {.watts = 20, .atUs = 29 * secondUs}};
    struct Case {
        const char* name;
        std::uint64_t stopUs;
        bool givenBack;
    };
    const Case cases[] = {
        {"just before", 10 * secondUs + onCurveAtLeastUs - secondUs, false},
        {"just after", 10 * secondUs + onCurveAtLeastUs + 3 * secondUs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FanSession session(heatedFans().build(), loadThenStop(load, c.stopUs));
        EXPECT_EQ(runFollow(session, held).end, FollowEnd::stopped);
        const Ops ops = session.ops();
        EXPECT_EQ(test::countOf(ops, "write F0md 00"), c.givenBack ? 1 : 0);
        EXPECT_EQ(
            session.standardError().ends_with("follow: Tp01 40 °C, fans under automatic control\n"),
            c.givenBack)
            << session.standardError();
    }
}

using test::requestsNaming;

// A stop signal in the middle of giving the fans back to the system (here in the pause after
// fan 0's mode key answered "no such key" once) waits for the whole hand-back, as it waits for
// auto: every fan is back, its line printed, and only then does the run stop.
TEST(FollowAutoBelow, AStopSignalInTheMiddleOfGivingTheFansBackWaitsForIt) {
    const std::vector<sim::LoadStep> load{{.watts = 50, .atUs = 9 * secondUs},
                                          {.watts = 20, .atUs = 29 * secondUs}};
    // The give-back's first request about F0md, counted on a run without the glitch.
    std::uint32_t giveBackRequest = 0;
    {
        FanSession plain(heatedFans().build(), loadThenStop(load, 40 * secondUs));
        ASSERT_EQ(runFollow(plain, autoBelow55()).end, FollowEnd::stopped);
        const Ops ops = plain.ops();
        const auto write = std::find(ops.begin(), ops.end(), "write F0md 00");
        ASSERT_NE(write, ops.end());
        // Its key information, then the write.
        giveBackRequest = requestsNaming(Ops(ops.begin(), write), "F0md") - 1;
    }
    FanSession session(heatedFans().on("F0md").absentCalls({giveBackRequest}).build(),
                       loadThenStop(load, 30 * secondUs + 50'000));
    EXPECT_EQ(runFollow(session, autoBelow55()).end, FollowEnd::stopped);
    EXPECT_TRUE(
        session.standardError().ends_with("follow: Tp01 51 °C, fans under automatic control\n"))
        << session.standardError();
    const Ops ops = session.ops();
    const auto signal = std::find(ops.begin(), ops.end(), "signal 15");
    ASSERT_NE(signal, ops.end());
    EXPECT_EQ(*(signal - 1), "pause 100000");
    EXPECT_NE(std::find(signal, ops.end(), "write F1tg 00 00 00 00"), ops.end());
    for (const char* key : {"F0md", "F1md"}) {
        EXPECT_EQ(session.key(key).value[0], 0) << key;
    }
}

// A temperature between the threshold less the hysteresis (52 °C) and the threshold (55 °C)
// gives nothing back once the fans follow the curve.
TEST(FollowAutoBelow, ATemperatureHoveringUnderTheThresholdGivesNothingBack) {
    std::vector<sim::LoadStep> load{{.watts = 40, .atUs = 1 * secondUs}};
    for (std::uint64_t second = 10; second < 120; second += 10) {
        load.push_back({.watts = second % 20 == 0 ? 32.5 : 34.5, .atUs = second * secondUs});
    }
    FanSession session(heatedFans().build(), loadThenStop(load, 130 * secondUs));
    EXPECT_EQ(runFollow(session, autoBelow55()).end, FollowEnd::stopped);
    const std::string errors = session.standardError();
    EXPECT_EQ(errors.find("fans under automatic control"), errors.rfind("fans under automatic"));
    EXPECT_EQ(test::countOf(session.ops(), "read FNum"), 1);
    EXPECT_EQ(session.key("F0md").value[0], 1);
}

// A fan the system takes back more than 5 times within 10 minutes will not be left to the run:
// here a sleep and wake every 10 s, each handing both fans back to the firmware.
TEST(Follow, ASystemThatKeepsTakingAFanBackEndsTheRun) {
    sim::Options options;
    for (std::uint64_t second = 5; second <= 95; second += 10) {
        options.wakesUs.push_back(second * secondUs);
    }
    FanSession session(twoFans().build(), options);
    const FollowOutcome outcome = runFollow(session, settings());
    EXPECT_EQ(outcome.end, FollowEnd::reclaimed);
    EXPECT_EQ(outcome.fan, 0);
    // Five take-backs of each fan are allowed; the sixth of fan 0 ends the run.
    EXPECT_EQ(test::countOf(test::pausesAndLines(session.simulator()),
                            "follow: fan 0 taken back into manual mode"),
              6);
    EXPECT_EQ(test::countOf(test::pausesAndLines(session.simulator()),
                            "follow: fan 1 taken back into manual mode"),
              5);
}

} // namespace
} // namespace aeridon

namespace aeridon {
namespace {

// follow of chosen fans, as the command runs it: the fan count read before, and passed on.
FollowOutcome runFollowing(FanSession& session, FollowSettings chosen,
                           std::vector<std::uint8_t> fans) {
    chosen.fans = FanSelection(std::move(fans));
    const platform::CatchStopSignals stops;
    session.smc().setInterruptible(true);
    const FollowOutcome outcome =
        follow(session.smc(), chosen, FanWriteStrategy::direct, std::uint8_t{2});
    session.smc().setInterruptible(false);
    return outcome;
}

// The requests that name a key of fan `fan`.
Ops aboutFan(const Ops& ops, int fan) {
    const std::string key = " F" + std::to_string(fan);
    Ops found;
    for (const std::string& op : ops) {
        if (op.find(key) != std::string::npos) {
            found.push_back(op);
        }
    }
    return found;
}

// A fan left out is never tried: fan 0 gone for good does not end a run of fan 1 (as it ends a
// run of both, AFanThatCannotBeTakenBackForAMinuteEndsTheRun), and its keys are never asked
// about; the fan count is not read again either, the run going by the one given.
TEST(FollowChosenFans, AFanLeftOutIsNeverTriedNorLost) {
    FanSession session(twoFans().on("F0md").absentCalls(goneFrom(1)).build(),
                       stopAt(90 * secondUs));
    const FollowOutcome outcome = runFollowing(session, settings(), {1});
    EXPECT_EQ(outcome.end, FollowEnd::stopped);
    const Ops ops = session.ops();
    EXPECT_EQ(aboutFan(ops, 0), Ops{});
    EXPECT_EQ(test::countOf(ops, "read FNum"), 0);
    // Its read-back when it was taken, and one read at every interval but the one the signal cut.
    EXPECT_EQ(test::countOf(ops, "read F1md"), test::countOf(ops, interval));
    ASSERT_EQ(outcome.taken.fans.size(), 1u);
    EXPECT_EQ(outcome.taken.fans[0].index, 1);
    EXPECT_EQ(outcome.taken.count, 2);
}

// The take-backs are counted for the chosen fan alone: a wake every 10 s ends a run of fan 1 at
// its own sixth take-back, fan 0 never touched.
TEST(FollowChosenFans, TheTakeBacksAreTheChosenFansOwn) {
    sim::Options options;
    for (std::uint64_t second = 5; second <= 95; second += 10) {
        options.wakesUs.push_back(second * secondUs);
    }
    FanSession session(twoFans().build(), options);
    const FollowOutcome outcome = runFollowing(session, settings(), {1});
    EXPECT_EQ(outcome.end, FollowEnd::reclaimed);
    EXPECT_EQ(outcome.fan, 1);
    EXPECT_EQ(test::countOf(test::pausesAndLines(session.simulator()),
                            "follow: fan 1 taken back into manual mode"),
              6);
    EXPECT_EQ(aboutFan(session.ops(), 0), Ops{});
}

// With --auto-below, the chosen fan alone goes to the curve and back to the system; the fan count
// is read once more for the give-back, as auto reads it.
TEST(FollowChosenFans, TheChosenFanAloneTurnsBetweenTheSystemAndTheCurve) {
    FanSession session(heatedFans().build(), loadThenStop({{.watts = 50, .atUs = 9 * secondUs},
                                                           {.watts = 20, .atUs = 29 * secondUs}},
                                                          40 * secondUs));
    EXPECT_EQ(runFollowing(session, autoBelow55(), {1}).end, FollowEnd::stopped);
    EXPECT_EQ(session.standardError(),
              "follow: cpu: 1 sensor, hottest now Tp01 (CPU performance core)\n"
              "follow: Tp01 40 °C, fans under automatic control\n"
              "SMC: manual F1md ok (attempt 1)\n"
              "follow: Tp01 59 °C, fans at 17.9 %\n"
              "follow: Tp01 68.5 °C, fans at 37 %\n"
              "follow: Tp01 69.8 °C, fans at 39.6 %\n"
              "follow: Tp01 70 °C, fans at 39.9 %\n"
              "follow: Tp01 70 °C, fans at 40 %\n"
              "follow: Tp01 51 °C, fans under automatic control\n");
    const Ops ops = session.ops();
    EXPECT_EQ(aboutFan(ops, 0), Ops{});
    // The fan count was read before the run; the give-back goes by it.
    EXPECT_EQ(test::countOf(ops, "read FNum"), 0);
    EXPECT_EQ(session.key("F1md").value[0], 0);
    EXPECT_EQ(Ops(ops.end() - 3, ops.end()), (Ops{"read Tp01", interval, "signal 15"}));
}

// The give-back under --auto-below with a key that answers "no such key" for a run of
// requests, starting at each request of the give-back in turn: whenever the run says the
// fans are back (the "released" event), every mode key reads automatic; a fan left in
// manual mode never stands at a target of 0; and the run goes on and gives the fans back
// later.
class CheckedAtRelease : public FollowObserver {
  public:
    explicit CheckedAtRelease(const FanSession& session) : session_(session) {}
    void interval(const IntervalRecord&) override {}
    void event(FollowEvent event, std::optional<std::int64_t>) override {
        if (event != FollowEvent::released) {
            return;
        }
        ++releases;
        for (const char* key : {"F0md", "F1md"}) {
            falseReleases += session_.key(key).value[0] == 0 ? 0 : 1;
        }
    }
    int releases = 0;
    int falseReleases = 0;

  private:
    const FanSession& session_;
};

TEST(FollowAutoBelow, AGiveBackUnderALastingGlitchSaysTheFansAreBackOnlyWhenTheyAre) {
    const std::vector<sim::LoadStep> load{{.watts = 50, .atUs = 9 * secondUs},
                                          {.watts = 20, .atUs = 29 * secondUs}};
    // The requests about each key up to the give-back, and in it, on a run without a
    // glitch.
    const auto requestsBefore = [&](const std::string& key) {
        FanSession plain(heatedFans().build(), loadThenStop(load, 40 * secondUs));
        EXPECT_EQ(runFollow(plain, autoBelow55()).end, FollowEnd::stopped);
        const Ops ops = plain.ops();
        const auto giveBack = std::find(ops.begin(), ops.end(), "write F0md 00");
        return std::pair{requestsNaming(Ops(ops.begin(), giveBack), key) - 1,
                         requestsNaming(Ops(giveBack, ops.end()), key)};
    };
    for (const std::string key : {"F0md", "F1md", "F0tg"}) {
        const auto [before, inGiveBack] = requestsBefore(key);
        for (const std::uint32_t length : {4u, 8u, 16u}) {
            for (std::uint32_t start = before + 1; start <= before + inGiveBack + 1; ++start) {
                SCOPED_TRACE(key + " gone for " + std::to_string(length) + " from request " +
                             std::to_string(start));
                std::vector<std::uint32_t> gone;
                for (std::uint32_t request = start; request < start + length; ++request) {
                    gone.push_back(request);
                }
                FanSession session(heatedFans().on(key).absentCalls(gone).build(),
                                   loadThenStop(load, 60 * secondUs));
                CheckedAtRelease checked(session);
                EXPECT_EQ(runFollow(session, autoBelow55(), &checked).end, FollowEnd::stopped);
                EXPECT_EQ(checked.falseReleases, 0);
                // Tried again at the next interval until every fan is back.
                EXPECT_EQ(checked.releases, 1);
                for (const std::string n : {"0", "1"}) {
                    const bool manual = session.key("F" + n + "md").value[0] == manualMode;
                    EXPECT_FALSE(manual && session.key("F" + n + "tg").value[0] == 0 &&
                                 session.key("F" + n + "tg").value[1] == 0)
                        << "fan " << n;
                }
            }
        }
    }
}

// What a run told its observer, a line each: "taken", "taken_back 0", "released", and each
// record as "<state> <sensor> <celsius> <level> <fan>:<target>/<actual>...", degrees and percent
// to a tenth, "-" for absent.
class Told : public FollowObserver {
  public:
    void interval(const IntervalRecord& record) override {
        const auto shown = [](const auto& value) {
            if (!value) {
                return std::string("-");
            }
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", static_cast<double>(*value));
            return std::string(text);
        };
        const auto rpm = [](const std::optional<std::int64_t>& value) {
            return value ? std::to_string(*value) : std::string("-");
        };
        std::string line =
            joined({record.onCurve ? "curve" : "system", " ", record.sensor.value_or("-"), " ",
                    shown(record.celsius), " ", shown(record.level)});
        for (const FollowedFanSpeeds& fan : record.fans) {
            line += joined(
                {" ", std::to_string(fan.index), ":", rpm(fan.targetRPM), "/", rpm(fan.actualRPM)});
        }
        lines.push_back(line);
    }
    void event(FollowEvent event, std::optional<std::int64_t> fan) override {
        const char* names[] = {"taken", "taken_back", "released"};
        lines.push_back(joined(
            {names[static_cast<int>(event)], fan ? " " : "", fan ? std::to_string(*fan) : ""}));
    }
    std::vector<std::string> lines;
};

// With an observer, the fans are taken, then a record follows every reading; each interval reads
// every fan's actual speed once more, its key information asked the first time only, and a fan
// taken back is told between the records.
TEST(FollowObserved, EachIntervalIsRecordedWithOneMoreReadPerFan) {
    FanSession session(twoFans().on("F0md").absentCalls({8}).build(), stopAt(5 * secondUs));
    Told told;
    EXPECT_EQ(runFollow(session, settings(), &told).end, FollowEnd::stopped);
    const Ops ops = session.ops();
    EXPECT_EQ(test::countOf(ops, "info F0Ac"), 1) << "once, for the records";
    EXPECT_EQ(test::countOf(ops, "read F0Ac"), 3);
    EXPECT_EQ(test::countOf(ops, "read F1Ac"), 3);
    const Ops lastInterval = {interval,    "read Tp01", "read Tp05", "read F0md",
                              "read F1md", "read F0Ac", "read F1Ac", interval};
    ASSERT_GE(ops.size(), lastInterval.size() + 1);
    EXPECT_EQ(Ops(ops.end() - 1 - lastInterval.size(), ops.end() - 1), lastInterval);
    ASSERT_EQ(told.lines.size(), 5u);
    EXPECT_EQ(told.lines[0], "taken");
    EXPECT_EQ(told.lines[2], "taken_back 0");
    for (std::size_t i : {1u, 3u, 4u}) {
        EXPECT_TRUE(told.lines[i].starts_with("curve Tp05 60.0 20.0 0:1200/")) << told.lines[i];
        EXPECT_NE(told.lines[i].find(" 1:1200/"), std::string::npos) << told.lines[i];
        EXPECT_EQ(told.lines[i].find("/-"), std::string::npos) << told.lines[i];
    }
    // Nothing else changes: the same requests but the speeds', the same lines.
    FanSession unobserved(twoFans().on("F0md").absentCalls({8}).build(), stopAt(5 * secondUs));
    runFollow(unobserved, settings());
    Ops withoutSpeeds;
    for (const std::string& op : ops) {
        if (!op.ends_with("F0Ac") && !op.ends_with("F1Ac")) {
            withoutSpeeds.push_back(op);
        }
    }
    Ops unobservedOps;
    for (const std::string& op : unobserved.ops()) {
        if (!op.ends_with("F0Ac") && !op.ends_with("F1Ac")) {
            unobservedOps.push_back(op);
        }
    }
    EXPECT_EQ(withoutSpeeds, unobservedOps);
    EXPECT_EQ(session.standardError(), unobserved.standardError());
}

// Under --auto-below the records say whose the fans are: the system's, without a level or
// targets; the curve's from the take; the system's again after the release. A speed that cannot
// be read is absent.
TEST(FollowObserved, TheRecordsFollowTheFansToAndFromTheSystem) {
    FanSession session(
        heatedFans().on("F1Ac").read(sim::Answer::fail).build(),
        loadThenStop({{.watts = 50, .atUs = 9 * secondUs}, {.watts = 20, .atUs = 29 * secondUs}},
                     40 * secondUs));
    Told told;
    EXPECT_EQ(runFollow(session, autoBelow55(), &told).end, FollowEnd::stopped);
    std::vector<std::string> states;
    for (const std::string& line : told.lines) {
        const std::string state = line.substr(0, line.find(' '));
        if (states.empty() || states.back() != state) {
            states.push_back(state);
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"system", "taken", "curve", "released", "system"}));
    ASSERT_FALSE(told.lines.empty());
    EXPECT_TRUE(told.lines.front().starts_with("system Tp01 40.0 - 0:-/")) << told.lines.front();
    EXPECT_TRUE(told.lines.front().ends_with(" 1:-/-")) << told.lines.front();
    const auto taken = std::find(told.lines.begin(), told.lines.end(), "taken");
    ASSERT_NE(taken, told.lines.end());
    EXPECT_TRUE(taken[1].starts_with("curve Tp01 59.0 17.9")) << taken[1];
    EXPECT_TRUE(taken[1].ends_with(" 1:1179/-")) << taken[1];
    EXPECT_TRUE(told.lines.back().starts_with("system Tp01 ")) << told.lines.back();
}

} // namespace
} // namespace aeridon
