// The trace's JSON lines, one per struct call, pause, open, close and release.
#include "sim/simulated_smc.h"
#include "sim/simulator.h"
#include "sim/trace.h"
#include "smc/smc.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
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

// The trace file holds exactly the in-memory trace, one line per event, in the documented
// forms, with the virtual time of each event.
TEST(SimTraceFile, HoldsOneLinePerEventInOrder) {
    test::TempDir dir;
    sim::Options options;
    options.tracePath = dir.file("trace.jsonl");
    test::writeFile(options.tracePath, "{\"earlier\":1}\n"); // a trace is appended to

    sim::Simulator& simulator = test::installMachine(
        R"({"keys": [{"key": "Ftst", "type": "ui8 ", "value": "00"}]})", options);
    {
        SMC smc;
        ASSERT_TRUE(smc.open());
        simulator.pause(100000);
        ASSERT_TRUE(smc.keyInfo("Ftst").has_value());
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
    testing::internal::CaptureStderr();
    sim::Simulator& simulator = test::installMachine(R"({"keys": []})", options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "aeridon: simulated trace " + options.tracePath + ": No such file or directory\n");
    // The machine still runs; only the file is missing.
    SMC smc;
    EXPECT_TRUE(smc.open());
    EXPECT_FALSE(simulator.trace().empty());
}

} // namespace
} // namespace aeridon
