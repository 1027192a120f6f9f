// The log a service keeps of follow: --timestamps puts the wall clock's time before every line,
// --json writes a record of every interval and event to standard output; neither changes what
// else the run prints or does. The built tool on the simulated M3, under the virtual clock and
// a wall clock set by the environment, so that every time is exact.
#include "platform/wall_clock.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "trace_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace aeridon {
namespace {

const std::string curve = "50:0,70:40,85:100";
const std::string wallClock = "2026-12-17T03:00:00+01:00";
// That moment, and the offset of its zone.
constexpr std::int64_t wallClockUnixUs = 1'797'472'800'000'000;
constexpr std::int32_t wallClockOffsetSeconds = 3600;
constexpr std::uint64_t intervalUs = 2'000'000;

// The time the tool gives a line it prints `tUs` into the simulated run.
std::string stampAt(std::uint64_t tUs) {
    return platform::timestampText(
        {wallClockUnixUs + static_cast<std::int64_t>(tUs), wallClockOffsetSeconds});
}

class FollowRecord : public testing::Test {
  protected:
    // follow on the M3 with `more` arguments after the curve and `env` added to the simulated
    // machine's environment; the trace of the run is kept.
    test::ToolRun follow(const std::vector<std::string>& more,
                         const std::vector<std::string>& env) const {
        std::vector<std::string> args{"follow", curve};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<std::string> environment{
            "AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_WALL_CLOCK=" + wallClock,
            "AERIDON_SIM_TRACE=" + trace(),
            "AERIDON_SIM_MACHINE=" + test::sourcePath("sim/machines/m3.json")};
        environment.insert(environment.end(), env.begin(), env.end());
        std::remove(trace().c_str());
        return test::runTool(args, environment);
    }

    std::string trace() const { return dir_.file("trace.jsonl"); }

    test::TempDir dir_;
};

// Each line is the time of the moment it was printed, a space, and the very line a run without
// the flag prints; standard output stays empty.
TEST_F(FollowRecord, TimestampsPutTheTimeBeforeEveryLineAndChangeNothingElse) {
    const std::vector<std::string> env = {"AERIDON_SIM_LOAD=30@0", "AERIDON_SIM_EVENT=wake@30000",
                                          "AERIDON_SIM_SIGNAL=TERM@60000"};
    const test::ToolRun plain = follow({}, env);
    const test::ToolRun stamped = follow({"--timestamps"}, env);
    EXPECT_EQ(stamped.status, 0) << stamped.standardError;
    EXPECT_EQ(stamped.standardOutput, "");
    const std::vector<std::string> before = test::linesOf(plain.standardError);
    const std::vector<std::string> after = test::linesOf(stamped.standardError);
    ASSERT_EQ(after.size(), before.size()) << stamped.standardError;
    ASSERT_GE(after.size(), 6u) << "the takes, levels, take-backs and the end";
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )");
    std::vector<std::uint64_t> printedAtUs;
    for (const test::TracedEvent& event : test::readTraceFile(trace())) {
        if (event.what.starts_with("stderr ")) {
            printedAtUs.push_back(event.tUs);
        }
    }
    ASSERT_EQ(printedAtUs.size(), after.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::string stamp = stampAt(printedAtUs[i]);
        EXPECT_TRUE(std::regex_search(after[i], rfc3339, std::regex_constants::match_continuous))
            << after[i];
        EXPECT_EQ(after[i], stamp + " " + before[i]);
    }
    EXPECT_EQ(after.front().substr(0, 14), "2026-12-17T03:");
    EXPECT_TRUE(after.back().ends_with(" aeridon: follow stopped, fans returned to automatic "
                                       "control"));
}

// The records of a run under a load step and a wake: the take, a record per interval, 2 s
// apart, the level rising with the load, both fans taken back after the wake, and the end; every
// line one JSON object. Standard error is the run's without --json.
TEST_F(FollowRecord, JsonRecordsEveryIntervalAndEventInOrder) {
    const std::vector<std::string> env = {"AERIDON_SIM_LOAD=5@0,40@20000",
                                          "AERIDON_SIM_EVENT=wake@40000",
                                          "AERIDON_SIM_SIGNAL=TERM@61000"};
    const test::ToolRun plain = follow({}, env);
    const test::ToolRun recorded = follow({"--json"}, env);
    EXPECT_EQ(recorded.status, 0) << recorded.standardError;
    EXPECT_EQ(recorded.standardError, plain.standardError);
    EXPECT_EQ(plain.standardOutput, "");

    std::vector<nlohmann::json> records;
    for (const std::string& line : test::linesOf(recorded.standardOutput)) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(record.is_object()) << line;
        ASSERT_TRUE(record["time"].is_string()) << line;
        records.push_back(record);
    }
    ASSERT_GE(records.size(), 20u) << recorded.standardOutput;
    EXPECT_EQ(records.front()["event"], "taken");
    const nlohmann::json end = records.back();
    EXPECT_EQ(end, (nlohmann::json{{"time", stampAt(61'000'000)},
                                   {"event", "stopped"},
                                   {"fans_returned", true},
                                   {"status", 0}}));

    std::vector<std::string> events;
    std::vector<std::string> times;
    double lastLevel = -1;
    double levelBeforeLoad = -1;
    for (const nlohmann::json& record : records) {
        times.push_back(record["time"]);
        if (record.contains("event")) {
            events.push_back(record["event"].get<std::string>() +
                             (record.contains("fan") ? " " + record["fan"].dump() : ""));
            continue;
        }
        events.push_back("interval");
        std::set<std::string> fields;
        for (const auto& [field, value] : record.items()) {
            fields.insert(field);
        }
        EXPECT_EQ(fields, (std::set<std::string>{"time", "sensor", "celsius", "level", "target",
                                                 "state", "fans"}));
        EXPECT_EQ(record["state"], "curve");
        EXPECT_TRUE(record["sensor"].get<std::string>().starts_with("T")) << record;
        ASSERT_EQ(record["fans"].size(), 2u) << record;
        for (int index : {0, 1}) {
            const nlohmann::json& fan = record["fans"][index];
            EXPECT_EQ(fan["index"], index);
            EXPECT_TRUE(fan["target_rpm"].is_number_integer()) << record;
            EXPECT_TRUE(fan["actual_rpm"].is_number_integer()) << record;
        }
        // The load step only raises the level.
        const double level = record["level"];
        EXPECT_GE(level, lastLevel) << record;
        if (stampAt(20'000'000) > record["time"].get<std::string>()) {
            levelBeforeLoad = level;
        }
        lastLevel = level;
    }
    EXPECT_GT(lastLevel, levelBeforeLoad + 5) << "the load step should raise the level";

    // The events in order: the take, then intervals, the wake's take-backs between two of them,
    // and the end; an interval's record comes 2 s after the one before.
    std::vector<std::string> wanted = {"taken"};
    std::size_t interval = 0;
    for (const std::string& event : events) {
        if (event == "interval") {
            ++interval;
        }
    }
    ASSERT_GE(interval, 2u);
    const auto takenBack = std::find(events.begin(), events.end(), "taken_back 0");
    ASSERT_NE(takenBack, events.end()) << recorded.standardOutput;
    EXPECT_EQ(takenBack[1], "taken_back 1");
    std::vector<std::string> withoutTakeBacks;
    for (const std::string& event : events) {
        if (!event.starts_with("taken_back")) {
            withoutTakeBacks.push_back(event);
        }
    }
    wanted.insert(wanted.end(), interval, "interval");
    wanted.push_back("stopped");
    EXPECT_EQ(withoutTakeBacks, wanted);
    // Each record has the time it was written at; an interval's comes at least an interval after
    // the one before.
    std::vector<std::uint64_t> writtenAtUs;
    for (const test::TracedEvent& event : test::readTraceFile(trace())) {
        if (event.what.starts_with("stdout ")) {
            writtenAtUs.push_back(event.tUs);
        }
    }
    ASSERT_EQ(writtenAtUs.size(), records.size());
    std::optional<std::uint64_t> lastIntervalUs;
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(times[i], stampAt(writtenAtUs[i])) << i;
        if (events[i] == "interval") {
            if (lastIntervalUs) {
                EXPECT_GE(writtenAtUs[i] - *lastIntervalUs, intervalUs) << i;
            }
            lastIntervalUs = writtenAtUs[i];
        }
    }
}

// The ends that write no interval: without a sensor of the choice, the end alone, with its
// status; a Mac without fans (or a chosen fan it lacks) writes nothing, only its message. Each
// with its lines stamped when asked, as ever.
TEST_F(FollowRecord, AnEndBeforeAnyReadingIsRecordedOnlyOnceTheSensorsWereLookedFor) {
    struct Case {
        std::string machine;
        std::vector<std::string> more;
        std::string records; // the whole of standard output
        std::string line;    // the one line of standard error, after its stamp
    };
    const Case cases[] = {
        {"sim/machines/m3.json",
         {"--sensor", "ZZZZ"},
         "{\"time\": \"" + stampAt(0) + "\", \"event\": \"no_sensor\", \"status\": 1}\n",
         "aeridon: no ZZZZ temperature sensor"},
        {"sim/machines/m2-air.json", {}, "", "aeridon: this Mac has no fans"},
        {"sim/machines/m3.json", {"--fan", "2"}, "", "aeridon: no fan 2: this Mac has 2 fans"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> more = c.more;
        more.insert(more.end(), {"--json", "--timestamps"});
        std::vector<std::string> args{"follow", curve};
        args.insert(args.end(), more.begin(), more.end());
        const test::ToolRun run =
            test::runTool(args, {"AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_WALL_CLOCK=" + wallClock,
                                 "AERIDON_SIM_MACHINE=" + test::sourcePath(c.machine)});
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_EQ(run.standardOutput, c.records) << c.line;
        EXPECT_EQ(run.standardError, stampAt(0) + " " + c.line + "\n");
    }
}

} // namespace
} // namespace aeridon
