// `aeridon status --watch` as a process under the virtual clock: the readings come on time, each
// with the wall clock's exact time; the first walks the key list and the later ones only read;
// a stop signal ends it with success; nothing is ever written.
#include "sim/machine.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/shipped_machines.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "trace_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace aeridon {
namespace {

using nlohmann::json;

const std::string wallClock = "AERIDON_SIM_WALL_CLOCK=2026-12-17T03:00:00+01:00";

// The time of the reading `second` seconds after the run began.
std::string timeAt(int second) {
    const std::string seconds = (second < 10 ? "0" : "") + std::to_string(second);
    return "2026-12-17T03:00:" + seconds + ".000+01:00";
}

class StatusWatch : public testing::Test {
  protected:
    test::ToolRun run(const std::string& machinePath, const std::vector<std::string>& args,
                      const std::vector<std::string>& more = {}) {
        std::vector<std::string> env = {"AERIDON_SIM_CLOCK=virtual",
                                        "AERIDON_SIM_MACHINE=" + machinePath, wallClock,
                                        "AERIDON_SIM_TRACE=" + dir_.file("trace.jsonl")};
        env.insert(env.end(), more.begin(), more.end());
        std::remove(dir_.file("trace.jsonl").c_str());
        return test::runTool(args, env);
    }
    // A machine built for the test, written as a machine file.
    std::string machineFile(const sim::Machine& machine) {
        test::writeFile(dir_.file("machine.json"), sim::formatMachine(machine));
        return dir_.file("machine.json");
    }
    std::vector<std::string> traced() {
        std::vector<std::string> events;
        for (const test::TracedEvent& event : test::readTraceFile(dir_.file("trace.jsonl"))) {
            events.push_back(event.what);
        }
        return events;
    }

    const std::string m3 = test::sourcePath("sim/machines/m3.json");
    test::TempDir dir_;
};

// The SMC requests of each reading: the exchanges before its first line of output (and after
// the last pause before it).
std::vector<std::vector<std::string>> requestsPerReading(const std::vector<std::string>& events) {
    std::vector<std::vector<std::string>> readings(1);
    for (const std::string& event : events) {
        if (event.starts_with("pause ")) {
            readings.emplace_back();
        } else if (event.starts_with("info ") || event.starts_with("read ") ||
                   event.starts_with("index ") || event.starts_with("write ") ||
                   event.starts_with("command ")) {
            readings.back().push_back(event);
        }
    }
    return readings;
}

TEST_F(StatusWatch, JsonLinesEverySecondWithExactTimesAndOnlyReadsAfterTheFirst) {
    const json single = json::parse(run(m3, {"status", "--json"}).standardOutput);
    const test::ToolRun result =
        run(m3, {"status", "--watch", "1", "--json"}, {"AERIDON_SIM_SIGNAL=TERM@10000"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    const std::vector<std::string> lines = test::linesOf(result.standardOutput);
    // Readings at 0 to 9 s; the signal at 10 s cuts the pause before the eleventh short.
    ASSERT_EQ(lines.size(), 10u) << result.standardOutput;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        json document = json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << lines[i];
        EXPECT_EQ(document["time"], timeAt(static_cast<int>(i)));
        EXPECT_TRUE(lines[i].starts_with("{\"time\": ")) << lines[i];
        // The status document otherwise, but for the sensors' readings, which the die moves.
        document.erase("time");
        for (const char* field : {"model", "strategy", "unlock", "fans"}) {
            EXPECT_EQ(document[field], single[field]) << i << " " << field;
        }
        ASSERT_EQ(document["sensors"].size(), single["sensors"].size());
        for (std::size_t s = 0; s < single["sensors"].size(); ++s) {
            EXPECT_EQ(document["sensors"][s]["key"], single["sensors"][s]["key"]);
        }
    }

    const std::vector<std::string> events = traced();
    EXPECT_EQ(std::count(events.begin(), events.end(), "pause 1000000"), 10);
    const std::vector<std::vector<std::string>> readings = requestsPerReading(events);
    ASSERT_EQ(readings.size(), 11u);
    // The first reading is status's own: the key list walked, every key of the file and the
    // firmware's own "#KEY" named once.
    const std::vector<std::string>& first = readings[0];
    EXPECT_EQ(std::count(first.begin(), first.end(), "read #KEY"), 1);
    EXPECT_EQ(std::count_if(first.begin(), first.end(),
                            [](const std::string& e) { return e.starts_with("index "); }),
              static_cast<long>(test::shippedMachine("m3.json").keys.size() + 1));
    // Each later one reads what the first read (but the key count), in the same order, and
    // nothing more: Ftst, FNum, five keys of each fan and the eleven keys of a temperature type
    // (TCHP too, which reads out of range and is not shown).
    std::vector<std::string> reads;
    std::copy_if(first.begin(), first.end(), std::back_inserter(reads),
                 [](const std::string& e) { return e.starts_with("read ") && e != "read #KEY"; });
    EXPECT_EQ(reads.size(), 23u);
    for (std::size_t i = 1; i < 10; ++i) {
        EXPECT_EQ(readings[i], reads) << "reading " << i;
    }
    // After the last pause, the signal, and not one request more.
    EXPECT_TRUE(readings[10].empty());
    EXPECT_EQ(std::count(events.begin(), events.end(), "signal TERM"), 1);
}

// Each stop signal ends the watch at once with success, writing nothing and saying nothing.
TEST_F(StatusWatch, EveryStopSignalEndsItWithSuccess) {
    for (const char* signal : {"TERM", "INT", "HUP"}) {
        const test::ToolRun result = run(m3, {"status", "--json", "--watch"},
                                         {std::string("AERIDON_SIM_SIGNAL=") + signal + "@5000"});
        EXPECT_EQ(result.status, 0) << signal;
        EXPECT_EQ(result.standardError, "") << signal;
        // Every 2 s by default: at 0, 2 and 4 s.
        const std::vector<std::string> lines = test::linesOf(result.standardOutput);
        ASSERT_EQ(lines.size(), 3u) << signal;
        EXPECT_EQ(json::parse(lines[2])["time"], timeAt(4));
        for (const std::string& event : traced()) {
            EXPECT_FALSE(event.starts_with("write ")) << signal << ": " << event;
        }
    }
}

// The reader of standard output has gone, as `head` goes once it has its lines: the watch ends
// with success after the view it could not show, instead of reading the Mac for ever. The stop
// signal an hour in only ends a run that missed it.
TEST_F(StatusWatch, AReaderThatHasGoneEndsItWithSuccess) {
    for (const std::string form : {"json", "text"}) {
        std::remove(dir_.file("trace.jsonl").c_str());
        std::vector<std::string> args = {"status", "--watch", "1"};
        if (form == "json") {
            args.emplace_back("--json");
        }
        test::ToolCommand command(args, {"AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_MACHINE=" + m3,
                                         wallClock, "AERIDON_SIM_TRACE=" + dir_.file("trace.jsonl"),
                                         "AERIDON_SIM_SIGNAL=TERM@3600000"});
        int output[2];
        ASSERT_EQ(pipe(output), 0);
        close(output[0]);
        const pid_t child = fork();
        if (child == 0) {
            dup2(output[1], STDOUT_FILENO);
            close(output[1]);
            command.exec();
        }
        close(output[1]);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << form;
        EXPECT_EQ(WEXITSTATUS(status), 0) << form;
        const std::vector<std::string> events = traced();
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.starts_with("pause "); }),
                  0)
            << form;
        EXPECT_EQ(std::count(events.begin(), events.end(), "signal TERM"), 0) << form;
    }
}

// A small Mac shown as text: on a terminal each view clears the screen first; elsewhere the
// views follow one another after a blank line. Either way each view is headed by its time.
// JSON is the same anywhere.
TEST_F(StatusWatch, TextRedrawsOnATerminalAndFollowsOnElsewhere) {
    const std::string machine =
        machineFile(test::MachineBuilder()
                        .model("Mac16,1")
                        .fanCount(1)
                        .fan(0, {.minimum = 1200, .maximum = 5000, .idle = 1500})
                        .key("Tp01", "flt ", test::floatBytes(47.5f))
                        .build());
    const std::vector<std::string> view = {
        "Model     Mac16,1",
        "Strategy  direct",
        "",
        "Fan  Mode        Actual  Target  Minimum  Maximum  Keys",
        "0    auto          1500       0     1200     5000  F0md F0tg",
        "",
        "Sensor  Type  Celsius  Group     Label",
        "Tp01    flt     47.50  cpu       CPU performance core",
        "",
        "Hottest   cpu Tp01 47.50 °C (CPU performance core), gpu -",
    };
    const auto joined = [&](const std::string& head) {
        std::string text = head + "\n";
        for (const std::string& line : view) {
            text += line + "\n";
        }
        return text;
    };
    const std::vector<std::string> twoViews = {"AERIDON_SIM_SIGNAL=TERM@2500"};

    std::vector<std::string> env = twoViews;
    env.push_back("AERIDON_SIM_TERMINAL=1");
    const test::ToolRun terminal = run(machine, {"status", "--watch"}, env);
    EXPECT_EQ(terminal.status, 0);
    EXPECT_EQ(terminal.standardOutput,
              joined("\x1b[H\x1b[2J" + timeAt(0)) + joined("\x1b[H\x1b[2J" + timeAt(2)));

    // JSON Lines stay plain on a terminal too.
    const test::ToolRun jsonLines = run(machine, {"status", "--watch", "--json"}, env);
    EXPECT_EQ(jsonLines.status, 0);
    EXPECT_EQ(test::linesOf(jsonLines.standardOutput).size(), 2u);
    EXPECT_TRUE(jsonLines.standardOutput.starts_with("{\"time\": \"" + timeAt(0) + "\", "))
        << jsonLines.standardOutput;

    env.back() = "AERIDON_SIM_TERMINAL=0";
    const test::ToolRun piped = run(machine, {"status", "--watch"}, env);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.standardOutput, joined(timeAt(0)) + "\n" + joined(timeAt(2)));
}

// A fan count that cannot be read ends the watch after the view of that reading.
TEST_F(StatusWatch, AFanCountLostAtALaterReadingEndsIt) {
    sim::Machine built = test::MachineBuilder()
                             .model("Mac16,1")
                             .fanCount(1)
                             .fan(0)
                             .key("Tp01", "flt ", test::floatBytes(47.5f))
                             .build();
    // FNum's requests: its information and read at the first reading, then a read at each
    // later one; the third reading finds no such key.
    built.findKey("FNum")->absentCalls = {4};
    const test::ToolRun result = run(machineFile(built), {"status", "--watch", "1", "--json"},
                                     {"AERIDON_SIM_SIGNAL=TERM@60000"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "aeridon: the SMC reports no fan count\n");
    const std::vector<std::string> lines = test::linesOf(result.standardOutput);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(json::parse(lines[1])["fans"].size(), 1u);
    const json last = json::parse(lines[2]);
    EXPECT_EQ(last["time"], timeAt(2));
    EXPECT_TRUE(last["fans"].empty());
    EXPECT_EQ(last["sensors"][0]["key"], "Tp01");
    // No pause after it: the watch ended there.
    const std::vector<std::string> events = traced();
    EXPECT_EQ(std::count(events.begin(), events.end(), "pause 1000000"), 2);
}

// Every bad option is a usage error, found before the SMC is opened.
TEST_F(StatusWatch, BadOptionsAreUsageErrorsBeforeTheSmcIsOpened) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {{"--watch", "0.4"}, "--watch must be from 0.5 to 60 seconds, not \"0.4\""},
        {{"--watch", "60.5"}, "--watch must be from 0.5 to 60 seconds, not \"60.5\""},
        {{"--watch", "-1"}, "--watch must be from 0.5 to 60 seconds, not \"-1\""},
        {{"--watch", "2s"}, "--watch must be from 0.5 to 60 seconds, not \"2s\""},
        {{"--watch", "1,5"}, "--watch must be from 0.5 to 60 seconds, not \"1,5\""},
        {{"--watch", "1e1"}, "--watch must be from 0.5 to 60 seconds, not \"1e1\""},
        {{"--watch", ""}, "--watch must be from 0.5 to 60 seconds, not \"\""},
        {{"--json", "--watch", "fast"}, "--watch must be from 0.5 to 60 seconds, not \"fast\""},
        {{"--watch", "1", "--watch"}, "--watch given twice"},
        {{"--watch", "--watch", "1"}, "--watch given twice"},
        {{"--json", "--watch", "--json"}, "--json given twice"},
        {{"--watch", "1", "extra"}, "unexpected word extra"},
        {{"--verbose", "--watch"}, "unknown option --verbose"},
        {{"--watch", "-2"}, "--watch must be from 0.5 to 60 seconds, not \"-2\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"status"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::ToolRun result = run(m3, args);
        EXPECT_EQ(result.status, 2) << c.problem;
        EXPECT_EQ(result.standardError,
                  "aeridon: status: " + c.problem +
                      "\nUsage: aeridon status [--json] [--watch [<seconds>]] [--fan <list>]\n");
        EXPECT_EQ(result.standardOutput, "");
        for (const std::string& event : traced()) {
            EXPECT_TRUE(event.starts_with("stderr ")) << c.problem << ": " << event;
        }
    }
}

} // namespace
} // namespace aeridon
