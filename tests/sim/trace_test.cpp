// The trace's JSON lines, one per struct call, sysctl call, pause, open, close, release and
// printed line.
#include "driver_client.h"
#include "sim/simulated_smc.h"
#include "sim/simulator.h"
#include "sim/trace.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace aeridon {
namespace {

std::vector<std::uint8_t> block(std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
    std::vector<std::uint8_t> bytes(80, 0);
    for (auto [offset, value] : set) {
        bytes[offset] = value;
    }
    return bytes;
}

std::string zeros(std::size_t bytes) {
    return std::string(2 * bytes, '0');
}

TEST(SimTraceLine, StructCall) {
    const sim::TraceEvent event{
        .kind = sim::TraceEvent::Kind::structCall,
        .tUs = 3500000,
        .selector = 2,
        .request = block({{0, 0x74}, {1, 0x73}, {2, 0x74}, {3, 0x46}, {42, 9}}),
        .reply = block({{28, 1}, {32, 0x20}, {33, 0x38}, {34, 0x69}, {35, 0x75}}),
        .kr = 0,
    };
    EXPECT_EQ(sim::toJsonLine(event), R"({"t_us":3500000,"call":"struct","selector":2,"request":")"
                                      "74737446" +
                                          zeros(38) + "09" + zeros(37) + R"(","kr":0,"reply":")" +
                                          zeros(28) + "01000000" + "20386975" + zeros(44) +
                                          R"("})");
}

// A failed call keeps its kern_return_t as the signed number it is.
TEST(SimTraceLine, FailedStructCall) {
    const sim::TraceEvent event{
        .kind = sim::TraceEvent::Kind::structCall,
        .tUs = 0,
        .selector = 2,
        .request = block({}),
        .reply = block({}),
        .kr = sim::simCallFailed,
    };
    EXPECT_EQ(sim::toJsonLine(event), R"({"t_us":0,"call":"struct","selector":2,"request":")" +
                                          zeros(80) + R"(","kr":-536870212,"reply":")" + zeros(80) +
                                          R"("})");
}

TEST(SimTraceLine, PauseOpenCloseRelease) {
    using Kind = sim::TraceEvent::Kind;
    EXPECT_EQ(sim::toJsonLine({.kind = Kind::pause, .tUs = 100, .pauseUs = 200000}),
              R"({"t_us":100,"pause_us":200000})");
    EXPECT_EQ(sim::toJsonLine({.kind = Kind::open, .tUs = 7, .kr = 0}),
              R"({"t_us":7,"call":"open","kr":0})");
    EXPECT_EQ(sim::toJsonLine({.kind = Kind::open, .tUs = 7, .kr = -536870207}),
              R"({"t_us":7,"call":"open","kr":-536870207})");
    EXPECT_EQ(sim::toJsonLine({.kind = Kind::close, .tUs = 18446744073709551615u}),
              R"({"t_us":18446744073709551615,"call":"close"})");
    EXPECT_EQ(sim::toJsonLine({.kind = Kind::release, .tUs = 0, .object = 4099}),
              R"({"t_us":0,"call":"release","object":4099})");
}

// A sysctl call, with its name escaped as a printed line is: a name is whatever the caller
// passed, not always a tidy one.
TEST(SimTraceLine, Sysctl) {
    using Kind = sim::TraceEvent::Kind;
    EXPECT_EQ(
        sim::toJsonLine({.kind = Kind::sysctl, .tUs = 7, .name = "hw.model", .size = 9, .rc = 0}),
        R"({"t_us":7,"call":"sysctl","name":"hw.model","size":9,"rc":0})");
    EXPECT_EQ(sim::toJsonLine({.kind = Kind::sysctl,
                               .tUs = 0,
                               .name = "hw.\"x\"\n\xe9",
                               .size = 18446744073709551615u,
                               .rc = -1}),
              "{\"t_us\":0,\"call\":\"sysctl\",\"name\":\"hw.\\\"x\\\"\\n\xef\xbf\xbd\","
              "\"size\":18446744073709551615,\"rc\":-1}");
}

// A printed line is recorded as the text it was. JSON escaping keeps quotes, backslashes and
// control characters from breaking the one-line record, and a byte that is not UTF-8 is
// replaced rather than ending the run.
TEST(SimTraceLine, Output) {
    struct Case {
        const char* name;
        sim::OutputStream stream;
        std::string line;
        std::string json;
    };
    const auto err = sim::OutputStream::standardError;
    const auto out = sim::OutputStream::standardOutput;
    const Case cases[] = {
        {"standard error", err, "aeridon: no fans found",
         R"({"t_us":42,"stream":"stderr","line":"aeridon: no fans found"})"},
        {"standard output", out, "Fan 0: 1200 RPM",
         R"({"t_us":42,"stream":"stdout","line":"Fan 0: 1200 RPM"})"},
        {"empty line", out, "", R"({"t_us":42,"stream":"stdout","line":""})"},
        {"quotes and backslashes", err, R"(key "F0Md" in C:\dir\)",
         R"({"t_us":42,"stream":"stderr","line":"key \"F0Md\" in C:\\dir\\"})"},
        {"control characters", err,
         std::string("a\tb\nc\rd\x01"
                     "e\x1f"
                     "f\b\f"),
         R"({"t_us":42,"stream":"stderr","line":"a\tb\nc\rd\u0001e\u001ff\b\f"})"},
        {"UTF-8", out, "caf\xc3\xa9",
         "{\"t_us\":42,\"stream\":\"stdout\",\"line\":\"caf\xc3\xa9\"}"},
        {"not UTF-8", out, "caf\xe9!",
         "{\"t_us\":42,\"stream\":\"stdout\",\"line\":\"caf\xef\xbf\xbd!\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::TraceEvent event{
            .kind = sim::TraceEvent::Kind::output, .tUs = 42, .stream = c.stream, .line = c.line};
        EXPECT_EQ(sim::toJsonLine(event), c.json);
    }
}

// Printed lines take their place among the calls, with the virtual time they were printed at,
// in memory and in the trace file alike.
TEST(SimTraceFile, PrintedLinesAreInOrderWithTheCalls) {
    test::TempDir dir;
    sim::Options options;
    options.tracePath = dir.file("trace.jsonl");
    sim::Simulator simulator(test::MachineBuilder().unlockSwitch().build(), options);
    simulator.recordOutput(sim::OutputStream::standardOutput, "first");
    {
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        simulator.pause(250);
        simulator.recordOutput(sim::OutputStream::standardError, R"(aeridon: "quoted")");
        ASSERT_TRUE(client.info("Ftst").has_value());
    }
    simulator.recordOutput(sim::OutputStream::standardOutput, "last");

    using Kind = sim::TraceEvent::Kind;
    const std::vector<sim::TraceEvent>& trace = simulator.trace();
    std::vector<Kind> kinds;
    for (const sim::TraceEvent& event : trace) {
        kinds.push_back(event.kind);
    }
    ASSERT_EQ(kinds, (std::vector<Kind>{Kind::output, Kind::open, Kind::release, Kind::release,
                                        Kind::pause, Kind::output, Kind::structCall, Kind::close,
                                        Kind::output}));
    EXPECT_EQ(trace[0].stream, sim::OutputStream::standardOutput);
    EXPECT_EQ(trace[0].line, "first");
    EXPECT_EQ(trace[0].tUs, 0u);
    EXPECT_EQ(trace[5].stream, sim::OutputStream::standardError);
    EXPECT_EQ(trace[5].line, R"(aeridon: "quoted")");
    EXPECT_EQ(trace[5].tUs, 250u);
    EXPECT_EQ(trace[8].stream, sim::OutputStream::standardOutput);
    EXPECT_EQ(trace[8].line, "last");
    EXPECT_EQ(trace[8].tUs, 250u);

    std::vector<std::string> lines;
    std::istringstream in(test::readFile(options.tracePath));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], R"({"t_us":0,"stream":"stdout","line":"first"})");
    EXPECT_EQ(lines[5], R"({"t_us":250,"stream":"stderr","line":"aeridon: \"quoted\""})");
    EXPECT_EQ(lines[8], R"({"t_us":250,"stream":"stdout","line":"last"})");

    // Printed lines are no calls, and the calls no printed lines.
    EXPECT_EQ(test::operations(simulator),
              (std::vector<std::string>{"open", "release " + std::to_string(trace[2].object),
                                        "release " + std::to_string(trace[3].object), "pause 250",
                                        "info Ftst", "close"}));
    EXPECT_EQ(test::pausesAndLines(simulator),
              (std::vector<std::string>{"first", "pause 250", R"(aeridon: "quoted")", "last"}));
    EXPECT_EQ(test::standardOutput(simulator), "first\nlast\n");
    EXPECT_EQ(test::standardError(simulator), "aeridon: \"quoted\"\n");
}

// The trace file holds exactly the in-memory trace, one line per event, in the documented
// forms, with the virtual time of each event.
TEST(SimTraceFile, HoldsOneLinePerEventInOrder) {
    test::TempDir dir;
    sim::Options options;
    options.tracePath = dir.file("trace.jsonl");
    test::writeFile(options.tracePath, "{\"earlier\":1}\n"); // a trace is appended to

    sim::Simulator simulator(test::MachineBuilder().unlockSwitch().build(), options);
    {
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        simulator.pause(100000);
        ASSERT_TRUE(client.info("Ftst").has_value());
    }

    std::string expected = "{\"earlier\":1}\n";
    for (const sim::TraceEvent& event : simulator.trace()) {
        expected += sim::toJsonLine(event) + "\n";
    }
    EXPECT_EQ(test::readFile(options.tracePath), expected);

    const std::regex release(R"(\{"t_us":0,"call":"release","object":\d+\})");
    const std::regex structCall(R"(\{"t_us":100000,"call":"struct","selector":2,)"
                                R"("request":"[0-9a-f]{160}","kr":0,"reply":"[0-9a-f]{160}"\})");
    std::vector<std::string> lines;
    std::istringstream in(test::readFile(options.tracePath));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], R"({"t_us":0,"call":"open","kr":0})");
    EXPECT_TRUE(std::regex_match(lines[2], release)) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], release)) << lines[3];
    EXPECT_EQ(lines[4], R"({"t_us":0,"pause_us":100000})");
    EXPECT_TRUE(std::regex_match(lines[5], structCall)) << lines[5];
    EXPECT_EQ(lines[6], R"({"t_us":100000,"call":"close"})");
}

TEST(SimTraceFile, UnwritableTraceGivesOneLine) {
    test::TempDir dir;
    sim::Options options;
    options.tracePath = dir.file("missing-dir/trace.jsonl");
    std::vector<std::string> reported;
    options.report = [&reported](const std::string& line) { reported.push_back(line); };
    sim::Simulator simulator(test::MachineBuilder().build(), options);
    const std::vector<std::string> expected{"aeridon: simulated trace " + options.tracePath +
                                            ": No such file or directory"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator.problems(), expected);
    // The machine still runs; only the file is missing.
    test::DriverClient client(simulator);
    EXPECT_TRUE(client.isOpen());
    EXPECT_FALSE(simulator.trace().empty());
}

// A run started with standard streams closed (`2>&-`) must not find its trace file opened on
// one of them: the lines it prints there would land inside the trace.
TEST(SimTraceFile, NeverTakesAStandardStream) {
    const std::vector<std::vector<int>> closedSets = {{2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closedSets) {
        SCOPED_TRACE(closed.size());
        test::TempDir dir;
        sim::Options options;
        options.tracePath = dir.file("trace.jsonl");

        // Nothing may be printed while the streams are closed, so the findings wait.
        int saved[3] = {-1, -1, -1};
        for (int fd : closed) {
            saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10); // not onto another closed one
            close(fd);
        }
        bool stillClosed = true;
        {
            sim::Simulator simulator(test::MachineBuilder().build(), options);
            simulator.pause(250);
            for (int fd : closed) {
                stillClosed = stillClosed && fcntl(fd, F_GETFD) == -1 && errno == EBADF;
            }
        }
        for (int fd : closed) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }

        EXPECT_TRUE(stillClosed);
        EXPECT_EQ(test::readFile(options.tracePath), "{\"t_us\":0,\"pause_us\":250}\n");
    }
}

// A trace that cannot be written is said once, in one line, however many events follow; the
// trace in memory goes on. The tool reports through its own printing, which records the line in
// the same trace: that must neither loop nor say it twice.
TEST(SimTraceFile, WriteFailureIsReportedOnce) {
    sim::Options options;
    options.tracePath = "/dev/full";
    std::vector<std::string> reported;
    sim::Simulator* printingTo = nullptr;
    options.report = [&](const std::string& line) {
        reported.push_back(line);
        if (printingTo != nullptr) {
            printingTo->recordOutput(sim::OutputStream::standardError, line);
        }
    };
    sim::Simulator simulator(test::MachineBuilder().unlockSwitch().build(), options);
    printingTo = &simulator;
    EXPECT_EQ(reported, std::vector<std::string>{}); // opening it works
    {
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        simulator.pause(100);
        ASSERT_TRUE(client.writeByte("Ftst", 1));
    }
    simulator.recordOutput(sim::OutputStream::standardOutput, "done");

    const std::vector<std::string> expected{
        "aeridon: simulated trace /dev/full: No space left on device"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator.problems(), expected);
    EXPECT_EQ(test::standardError(simulator), expected[0] + "\n");
    EXPECT_EQ(test::standardOutput(simulator), "done\n");
    EXPECT_EQ(simulator.trace().front().kind, sim::TraceEvent::Kind::open);
    EXPECT_EQ(test::operations(simulator).back(), "close");
}

} // namespace
} // namespace aeridon
