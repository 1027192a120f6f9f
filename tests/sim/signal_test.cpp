// The stop signal that a simulated Mac sends the tool at a set time, as a user's Ctrl-C or a
// service manager would: raised once, when the clock reaches the time, cutting short the pause
// that crosses it, and recorded in the trace.
#include "driver_client.h"
#include "signal_recorder.h"
#include "sim/simulator.h"
#include "sim/trace.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using Raised = test::SignalRecorder::Raised;

sim::Options withSignal(int signal, std::uint64_t atUs,
                        sim::Clock::Mode clock = sim::Clock::Mode::virtualTime) {
    sim::Options options;
    options.clock = clock;
    options.signal = sim::ScheduledSignal{.number = signal, .atUs = atUs};
    return options;
}

sim::Machine signalMachine() {
    return test::MachineBuilder().model("Mac15,10").unlockSwitch().build();
}

// The pauses and signals of the trace, as their trace lines.
std::vector<std::string> pausesAndSignals(const sim::Simulator& simulator) {
    std::vector<std::string> lines;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind == sim::TraceEvent::Kind::pause ||
            event.kind == sim::TraceEvent::Kind::signal) {
            lines.push_back(sim::toJsonLine(event));
        }
    }
    return lines;
}

// On the virtual clock a pause that reaches the signal's time ends exactly there, with the
// signal raised; the pauses after it run in full and raise nothing more.
TEST(SimSignal, PauseThatReachesTheTimeEndsThereWithTheSignal) {
    struct Case {
        const char* name;
        int signal;
        std::uint64_t atUs;
        std::vector<std::uint32_t> pauses;
        std::vector<Raised> raised;
        std::uint64_t endUs;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"crossed by the second pause",
         SIGINT,
         1'500'000,
         {1'000'000, 1'000'000, 1'000'000},
         {{SIGINT, 1'500'000}},
         2'500'000,
         {R"({"t_us":0,"pause_us":1000000})", R"({"t_us":1000000,"pause_us":1000000})",
          R"({"t_us":1500000,"signal":"INT"})", R"({"t_us":1500000,"pause_us":1000000})"}},
        {"reached at the end of a pause",
         SIGTERM,
         1'000'000,
         {1'000'000, 250},
         {{SIGTERM, 1'000'000}},
         1'000'250,
         {R"({"t_us":0,"pause_us":1000000})", R"({"t_us":1000000,"signal":"TERM"})",
          R"({"t_us":1000000,"pause_us":250})"}},
        {"one microsecond into a pause",
         SIGHUP,
         1,
         {4'294'967'295u},
         {{SIGHUP, 1}},
         1,
         {R"({"t_us":0,"pause_us":4294967295})", R"({"t_us":1,"signal":"HUP"})"}},
        {"never reached",
         SIGINT,
         2'000'001,
         {1'000'000, 1'000'000},
         {},
         2'000'000,
         {R"({"t_us":0,"pause_us":1000000})", R"({"t_us":1000000,"pause_us":1000000})"}},
        {"zero-length pauses do not reach it",
         SIGINT,
         1,
         {0, 0},
         {},
         0,
         {R"({"t_us":0,"pause_us":0})", R"({"t_us":0,"pause_us":0})"}},
        // Before the first call, and so before a first pause, which then runs in full: the
        // signal came before the sleep began.
        {"time 0",
         SIGINT,
         0,
         {1'000'000, 1'000'000},
         {{SIGINT, 0}},
         2'000'000,
         {R"({"t_us":0,"signal":"INT"})", R"({"t_us":0,"pause_us":1000000})",
          R"({"t_us":1000000,"pause_us":1000000})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(signalMachine(), withSignal(c.signal, c.atUs));
        test::SignalRecorder recorder(&simulator);
        for (std::uint32_t pause : c.pauses) {
            simulator.pause(pause);
        }
        EXPECT_EQ(recorder.raised(), c.raised);
        EXPECT_EQ(simulator.nowMicroseconds(), c.endUs);
        EXPECT_EQ(pausesAndSignals(simulator), c.trace);
    }
}

// A time that has come is acted on before any call is answered (on the virtual clock that is
// time 0, before the first call), once. Printing a line is no call: it raises nothing.
TEST(SimSignal, DueSignalIsRaisedBeforeAnyCall) {
    struct Case {
        const char* name;
        std::function<void(sim::Simulator&)> call;
        sim::TraceEvent::Kind traced; // what the call itself records, after the signal
    };
    const auto noRecord = sim::TraceEvent::Kind::signal; // the call records nothing
    const Case cases[] = {
        {"service lookup",
         [](sim::Simulator& s) {
             sim::ObjectId iterator = 0;
             s.getMatchingServices("AppleSMC", &iterator);
         },
         noRecord},
        {"iterator step", [](sim::Simulator& s) { s.iteratorNext(0x7777); }, noRecord},
        {"open", [](sim::Simulator& s) { s.serviceOpen(0x7777, sim::simTaskPort, 0, nullptr); },
         sim::TraceEvent::Kind::open},
        {"release", [](sim::Simulator& s) { s.objectRelease(0x7777); },
         sim::TraceEvent::Kind::release},
        {"close", [](sim::Simulator& s) { s.serviceClose(0x7777); }, sim::TraceEvent::Kind::close},
        {"struct call",
         [](sim::Simulator& s) {
             std::size_t size = 0;
             s.callStructMethod(0x7777, 2, nullptr, 0, nullptr, &size);
         },
         sim::TraceEvent::Kind::structCall},
        {"sysctl",
         [](sim::Simulator& s) {
             std::size_t length = 0;
             s.sysctlByName("hw.model", nullptr, &length);
         },
         sim::TraceEvent::Kind::sysctl},
        {"pause", [](sim::Simulator& s) { s.pause(10); }, sim::TraceEvent::Kind::pause},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(signalMachine(), withSignal(SIGTERM, 0));
        test::SignalRecorder recorder(&simulator);
        simulator.recordOutput(sim::OutputStream::standardError, "before");
        EXPECT_EQ(recorder.raised(), std::vector<Raised>{});

        c.call(simulator);
        EXPECT_EQ(recorder.raised(), (std::vector<Raised>{{SIGTERM, 0}}));
        std::vector<sim::TraceEvent::Kind> kinds;
        for (const sim::TraceEvent& event : simulator.trace()) {
            kinds.push_back(event.kind);
        }
        std::vector<sim::TraceEvent::Kind> expected{sim::TraceEvent::Kind::output,
                                                    sim::TraceEvent::Kind::signal};
        if (c.traced != noRecord) {
            expected.push_back(c.traced);
        }
        EXPECT_EQ(kinds, expected);

        c.call(simulator);
        test::DriverClient client(simulator);
        EXPECT_TRUE(client.info("Ftst").has_value());
        simulator.pause(1'000'000);
        EXPECT_EQ(recorder.raised(), (std::vector<Raised>{{SIGTERM, 0}}));
    }
}

// Without a scheduled signal nothing is ever raised.
TEST(SimSignal, NoneScheduledNoneRaised) {
    sim::Simulator simulator(signalMachine());
    test::SignalRecorder recorder(&simulator);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.writeByte("Ftst", 1));
    simulator.pause(4'294'967'295u);
    EXPECT_EQ(recorder.raised(), std::vector<Raised>{});
}

// On the real clock a pause that would cross the time sleeps only until then. This test
// sleeps for real, but 50 ms only; on a fault it sleeps ten seconds and fails. The time must
// still lie ahead when the pause begins, and a busy machine can take more than a millisecond
// to get there: a signal already due is raised before the pause, which then runs its length.
TEST(SimSignal, RealPauseSleepsOnlyUntilTheTime) {
    sim::Simulator simulator(signalMachine(),
                             withSignal(SIGINT, 50'000, sim::Clock::Mode::realTime));
    test::SignalRecorder recorder(&simulator);
    const auto start = std::chrono::steady_clock::now();
    simulator.pause(10'000'000);
    const auto slept = std::chrono::steady_clock::now() - start;

    EXPECT_LT(slept, std::chrono::seconds(5));
    const std::vector<Raised> raised = recorder.raised();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].signal, SIGINT);
    EXPECT_GE(raised[0].atUs, 1000u);
    ASSERT_EQ(simulator.trace().size(), 2u);
    EXPECT_EQ(simulator.trace()[0].pauseUs, 10'000'000u);
    EXPECT_EQ(simulator.trace()[1].kind, sim::TraceEvent::Kind::signal);
    EXPECT_GE(simulator.trace()[1].tUs, 1000u);
}

// A real pause ends as soon as any signal arrives, as the tool's own sleep would, so that a
// stop signal is acted on at once; the scheduled signal still waits for its time. This test
// sleeps for real, two milliseconds; on a fault it sleeps five seconds and fails.
TEST(SimSignal, RealPauseEndsWhenAnotherSignalArrives) {
    sim::Simulator simulator(signalMachine(),
                             withSignal(SIGINT, 5'000'000, sim::Clock::Mode::realTime));
    test::SignalRecorder recorder(&simulator);
    const test::AlarmSoon alarm(2000);
    const auto start = std::chrono::steady_clock::now();
    simulator.pause(10'000'000);
    const auto slept = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(alarm.rang());
    EXPECT_LT(slept, std::chrono::seconds(4));
    EXPECT_EQ(recorder.raised(), std::vector<Raised>{});
}

TEST(SimTraceLine, Signal) {
    struct Case {
        int signal;
        const char* json;
    };
    const Case cases[] = {{SIGINT, R"({"t_us":1500000,"signal":"INT"})"},
                          {SIGTERM, R"({"t_us":1500000,"signal":"TERM"})"},
                          {SIGHUP, R"({"t_us":1500000,"signal":"HUP"})"}};
    for (const Case& c : cases) {
        EXPECT_EQ(
            sim::toJsonLine(
                {.kind = sim::TraceEvent::Kind::signal, .tUs = 1'500'000, .signal = c.signal}),
            c.json);
    }
}

} // namespace
} // namespace aeridon
