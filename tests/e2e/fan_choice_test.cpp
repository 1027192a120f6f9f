// Each fan on its own, as a user runs the built tool on the shipped Macs: set-rpm in each fan
// coding, --fan for set-percent, auto and follow, two follow runs for different fans on one Mac,
// a fan the Mac does not have, and every usage error of the new arguments.
#include "state_file.h"
#include "support/bytes.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "trace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace aeridon {
namespace {

const std::string curve = "50:0,70:40,85:100";
const std::string followStopped = "aeridon: follow stopped, fans returned to automatic control\n";

class FanChoice : public testing::Test {
  protected:
    std::string path(const char* name) const { return dir_.file(name); }

    // A shipped machine: "m3.json".
    std::string machinePath(const std::string& machine) const {
        return test::sourcePath("sim/machines/" + machine);
    }

    // The simulator's environment for `machine` on the virtual clock, with the state and the
    // trace of this test, and `more`.
    std::vector<std::string> environment(const std::string& machine,
                                         const std::vector<std::string>& more = {}) const {
        std::vector<std::string> env{"AERIDON_SIM_CLOCK=virtual",
                                     "AERIDON_SIM_STATE=" + path("state.json"),
                                     "AERIDON_SIM_TRACE=" + path("trace.jsonl"),
                                     "AERIDON_SIM_MACHINE=" + machinePath(machine)};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // Runs the tool on `machine`; the trace holds this run alone.
    test::ToolRun run(const std::string& machine, const std::vector<std::string>& args,
                      const std::vector<std::string>& more = {}) const {
        std::remove(path("trace.jsonl").c_str());
        return test::runTool(args, environment(machine, more));
    }

    // A fresh Mac: the state of earlier runs forgotten.
    void forget() const { std::remove(path("state.json").c_str()); }

    std::string stateOf(const std::string& key) const {
        return test::stateOf(path("state.json"), key);
    }

    // The requests of the last run, as "info F0Md", "read F0Md", "write F0Md 01".
    std::vector<std::string> requests() const {
        std::vector<std::string> found;
        for (const test::TracedEvent& event : test::readTraceFile(path("trace.jsonl"))) {
            if (event.what.starts_with("info ") || event.what.starts_with("read ") ||
                event.what.starts_with("write ") || event.what.starts_with("index ")) {
                found.push_back(event.what);
            }
        }
        return found;
    }

    // Every event of the last run, the printed lines among them.
    std::vector<std::string> events() const {
        std::vector<std::string> found;
        for (const test::TracedEvent& event : test::readTraceFile(path("trace.jsonl"))) {
            found.push_back(event.what);
        }
        return found;
    }

    test::TempDir dir_;
};

// The requests that name a key of fan `fan` ("F<n>..").
std::vector<std::string> aboutFan(const std::vector<std::string>& requests, int fan) {
    const std::string prefix = "F" + std::to_string(fan);
    std::vector<std::string> found;
    for (const std::string& request : requests) {
        const std::string key = request.substr(request.find(' ') + 1, 4);
        if (key.starts_with(prefix)) {
            found.push_back(request);
        }
    }
    return found;
}

std::string manualLine(const std::string& modeKey) {
    return "SMC: manual " + modeKey + " ok (attempt 1)\n";
}

std::string clampLine(int fan, int minimum, int maximum, int set) {
    return "aeridon: fan " + std::to_string(fan) + " runs from " + std::to_string(minimum) +
           " to " + std::to_string(maximum) + " RPM: set to " + std::to_string(set) + "\n";
}

std::string floatHex(int rpm) {
    return test::hexBytes(test::floatBytes(static_cast<float>(rpm)));
}
std::string fpe2Hex(int rpm) {
    return test::hexBytes(test::fpe2Bytes(rpm));
}

// set-rpm takes each fan as set-percent does and writes the speed, truncated, in the target
// key's own coding: floats on the M1 (direct) and the M3 (the unlock), 14.2 fixed point on the
// Intel 2015 (through the force bits). Below or above a fan's range the speed is clamped to it,
// and said once the target is written.
TEST_F(FanChoice, SetRpmInRangeBelowAndAboveInEachCoding) {
    const std::string intel = "SMC: manual fan 0 via FS! ok (attempt 1)\n";
    struct Case {
        const char* machine;
        const char* rpm;
        std::string said;
        std::map<std::string, std::string> targets;
    };
    const Case cases[] = {
        {"m1.json",
         "3000.9",
         manualLine("F0Md") + manualLine("F1Md"),
         {{"F0Tg", floatHex(3000)}, {"F1Tg", floatHex(3000)}}},
        {"m1.json",
         "500",
         manualLine("F0Md") + clampLine(0, 1499, 5348, 1499) + manualLine("F1Md") +
             clampLine(1, 1499, 5776, 1499),
         {{"F0Tg", floatHex(1499)}, {"F1Tg", floatHex(1499)}}},
        {"m1.json",
         "5500",
         manualLine("F0Md") + clampLine(0, 1499, 5348, 5348) + manualLine("F1Md"),
         {{"F0Tg", floatHex(5348)}, {"F1Tg", floatHex(5500)}}},
        {"m3.json",
         "4000",
         manualLine("F0Md") + manualLine("F1Md"),
         {{"F0Tg", floatHex(4000)}, {"F1Tg", floatHex(4000)}, {"Ftst", "01"}}},
        {"m3.json",
         "2400",
         manualLine("F0Md") + manualLine("F1Md") + clampLine(1, 2502, 7450, 2502),
         {{"F0Tg", floatHex(2400)}, {"F1Tg", floatHex(2502)}}},
        {"m3.json",
         "99999999999999999999",
         manualLine("F0Md") + clampLine(0, 2317, 6898, 6898) + manualLine("F1Md") +
             clampLine(1, 2502, 7450, 7450),
         {{"F0Tg", floatHex(6898)}, {"F1Tg", floatHex(7450)}}},
        {"intel-2015.json", "3000", intel, {{"F0Tg", fpe2Hex(3000)}, {"FS! ", "00 01"}}},
        {"intel-2015.json", "0", intel + clampLine(0, 1299, 6199, 1299), {{"F0Tg", fpe2Hex(1299)}}},
        {"intel-2015.json", "6199.99", intel, {{"F0Tg", fpe2Hex(6199)}}},
        {"intel-2015.json",
         "7000",
         intel + clampLine(0, 1299, 6199, 6199),
         {{"F0Tg", fpe2Hex(6199)}}},
    };
    for (const Case& c : cases) {
        const std::string context = std::string(c.machine) + " set-rpm " + c.rpm;
        forget();
        const test::ToolRun set = run(c.machine, {"set-rpm", c.rpm});
        EXPECT_EQ(set.status, 0) << context;
        EXPECT_EQ(set.standardError, c.said) << context;
        EXPECT_EQ(set.standardOutput, "") << context;
        for (const auto& [key, value] : c.targets) {
            EXPECT_EQ(stateOf(key), value) << context << ": " << key;
        }
        // auto gives them back as it gives back what set-percent took.
        const test::ToolRun back = run(c.machine, {"auto"});
        EXPECT_EQ(back.status, 0) << context;
        EXPECT_EQ(back.standardError, "") << context;
        for (const auto& [key, value] : c.targets) {
            EXPECT_EQ(stateOf(key).find_first_not_of("0 "), std::string::npos)
                << context << ": " << key << " after auto";
        }
    }
}

// set-percent --fan 1 asks nothing about fan 0, not even its range; fan 0 keeps what it had. The
// same for set-rpm.
TEST_F(FanChoice, AChosenFanAloneIsTakenAndFanZeroIsUntouched) {
    struct Case {
        const char* machine;
        std::vector<std::string> args;
        std::string said;
        std::string target; // fan 1's
    };
    const Case cases[] = {
        {"m1.json", {"set-percent", "50", "--fan", "1"}, manualLine("F1Md"), floatHex(1499 + 2138)},
        {"m3.json", {"set-percent", "50", "--fan", "1"}, manualLine("F1Md"), floatHex(4976)},
        {"m3.json", {"set-rpm", "3000", "--fan", "1"}, manualLine("F1Md"), floatHex(3000)},
    };
    for (const Case& c : cases) {
        const std::string context = std::string(c.machine) + " " + c.args[0];
        forget();
        const test::ToolRun set = run(c.machine, c.args);
        EXPECT_EQ(set.status, 0) << context;
        EXPECT_EQ(set.standardError, c.said) << context;
        const std::vector<std::string> made = requests();
        EXPECT_EQ(aboutFan(made, 0), std::vector<std::string>{}) << context;
        EXPECT_EQ(made.front(), "info FNum") << context << ": the fan count is read first";
        EXPECT_EQ(stateOf("F1Md"), "01") << context;
        EXPECT_EQ(stateOf("F1Tg"), c.target) << context;
        EXPECT_EQ(stateOf("F0Md"), "00") << context;
        EXPECT_EQ(stateOf("F0Tg"), "00 00 00 00") << context;
    }
}

// On the M3 the fans need the unlock. auto --fan 0 gives fan 0 back while fan 1 is still in
// manual mode: it reads fan 1's mode and leaves Ftst at 1, fan 1 keeping its mode and target.
// auto --fan 1 then finds fan 0 back and locks again.
TEST_F(FanChoice, AutoOfOneFanKeepsTheUnlockWhileTheOtherIsManual) {
    ASSERT_EQ(run("m3.json", {"set-percent", "50"}).status, 0);
    const std::string fan1Target = floatHex(4976);

    const test::ToolRun first = run("m3.json", {"auto", "--fan", "0"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.standardError, "");
    EXPECT_EQ(stateOf("Ftst"), "01");
    EXPECT_EQ(stateOf("F0Md"), "00");
    EXPECT_EQ(stateOf("F0Tg"), "00 00 00 00");
    EXPECT_EQ(stateOf("F1Md"), "01");
    EXPECT_EQ(stateOf("F1Tg"), fan1Target);
    // Of fan 1 only its mode key, found and read; Ftst not even asked about.
    EXPECT_EQ(aboutFan(requests(), 1),
              (std::vector<std::string>{"info F1md", "info F1Md", "info F1Md", "read F1Md"}));
    for (const std::string& request : requests()) {
        EXPECT_FALSE(request.ends_with("Ftst")) << request;
    }

    const test::ToolRun second = run("m3.json", {"auto", "--fan", "1"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.standardError, "");
    for (const char* key : {"F0Md", "F1Md", "Ftst"}) {
        EXPECT_EQ(stateOf(key), "00") << key;
    }
    EXPECT_EQ(stateOf("F1Tg"), "00 00 00 00");
    const std::vector<std::string> made = requests();
    EXPECT_EQ(aboutFan(made, 0),
              (std::vector<std::string>{"info F0md", "info F0Md", "info F0Md", "read F0Md"}));
    EXPECT_EQ(made.back(), "write Ftst 00");
}

// On the M1 (no unlock) auto --fan 0 asks nothing about fan 1 at all.
TEST_F(FanChoice, AutoOfOneFanWithoutTheUnlockLeavesTheOtherAlone) {
    ASSERT_EQ(run("m1.json", {"set-percent", "50"}).status, 0);
    const std::string fan1Target = stateOf("F1Tg");
    const test::ToolRun back = run("m1.json", {"auto", "--fan", "0"});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.standardError, "");
    EXPECT_EQ(aboutFan(requests(), 1), std::vector<std::string>{});
    EXPECT_EQ(stateOf("F0Md"), "00");
    EXPECT_EQ(stateOf("F1Md"), "01");
    EXPECT_EQ(stateOf("F1Tg"), fan1Target);
}

// A stop signal in the middle of set-rpm --fan 1 (in the hand-over of the unlock) gives fan 1
// back as auto --fan 1 does: fan 0 is never touched but for its mode read, which finds it out of
// manual mode, so Ftst is locked again; the interrupted line and the status as without --fan.
TEST_F(FanChoice, AStopSignalGivesTheChosenFanBack) {
    const test::ToolRun stopped =
        run("m3.json", {"set-rpm", "3000", "--fan", "1"}, {"AERIDON_SIM_SIGNAL=TERM@1500"});
    EXPECT_EQ(stopped.status, 128 + 15);
    EXPECT_EQ(stopped.standardError, "aeridon: interrupted, fans returned to automatic control\n");
    EXPECT_EQ(aboutFan(requests(), 0),
              (std::vector<std::string>{"info F0md", "info F0Md", "info F0Md", "read F0Md"}));
    for (const char* key : {"F0Md", "F1Md", "Ftst"}) {
        EXPECT_EQ(stateOf(key), "00") << key;
    }
    EXPECT_EQ(requests().back(), "write Ftst 00");
}

// Two follow runs for different fans on one M3. The simulator's runs share a Mac through the
// state file, but a run answers from the values it started with plus its own writes: it does not
// see another run's writes while both run. So the interleaving "B holds fan 1, A follows fan 0
// beside it, one ends, then the other" is laid out as a sequence of runs, each starting from the
// state that moment of the interleaving leaves: B's take of fan 1 (set-percent --fan 1, the very
// take that follow makes at its start), then the follow run that ends first, then the one that
// ends last (which takes its fan again, as it held it, and runs until its stop). Both orders:
// the one that ends first leaves Ftst at 1, since the other fan is still manual; the last one
// finds the other fan back and writes Ftst 0. Neither writes the other's keys, nor reads
// anything of the other fan but its mode key, once its own fan is back.
TEST_F(FanChoice, TwoFollowRunsForDifferentFansLeaveFtstToTheLastToEnd) {
    for (const int first : {0, 1}) {
        const int last = 1 - first;
        const std::string context = "fan " + std::to_string(first) + " ends first";
        forget();
        ASSERT_EQ(run("m3.json", {"set-percent", "20", "--fan", std::to_string(last)}).status, 0);

        const auto follow = [&](int fan) {
            const test::ToolRun ran =
                run("m3.json", {"follow", curve, "--fan", std::to_string(fan)},
                    {"AERIDON_SIM_LOAD=20@0", "AERIDON_SIM_SIGNAL=TERM@60000"});
            EXPECT_EQ(ran.status, 0) << context << ", fan " << fan << ":\n" << ran.standardError;
            EXPECT_TRUE(ran.standardError.ends_with(followStopped)) << context;
            // The other fan: after the signal, its mode key found and read; nothing before it.
            const std::vector<std::string> all = events();
            const auto signal = std::find(all.begin(), all.end(), "signal TERM");
            EXPECT_NE(signal, all.end()) << context;
            const std::vector<std::string> before(all.begin(), signal);
            const std::vector<std::string> after(signal, all.end());
            const std::string other = "F" + std::to_string(1 - fan);
            EXPECT_EQ(aboutFan(before, 1 - fan), std::vector<std::string>{}) << context;
            EXPECT_EQ(aboutFan(after, 1 - fan),
                      (std::vector<std::string>{"info " + other + "md", "info " + other + "Md",
                                                "info " + other + "Md", "read " + other + "Md"}))
                << context << ", fan " << fan;
            return std::count(after.begin(), after.end(), "write Ftst 00");
        };

        EXPECT_EQ(follow(first), 0) << context << ": the first to end leaves Ftst";
        EXPECT_EQ(stateOf("Ftst"), "01") << context;
        EXPECT_EQ(stateOf("F" + std::to_string(first) + "Md"), "00") << context;
        EXPECT_EQ(stateOf("F" + std::to_string(last) + "Md"), "01") << context;

        EXPECT_EQ(follow(last), 1) << context << ": the last to end locks";
        for (const char* key : {"F0Md", "F1Md", "Ftst"}) {
            EXPECT_EQ(stateOf(key), "00") << context << ": " << key;
        }
        for (const char* key : {"F0Tg", "F1Tg"}) {
            EXPECT_EQ(stateOf(key), "00 00 00 00") << context << ": " << key;
        }
    }
}

// A chosen fan the Mac does not have: the fan count is read first, and the run stops there with
// status 1, nothing else asked, nothing written; follow before it even looks for its sensors.
TEST_F(FanChoice, AFanTheMacDoesNotHaveIsRefusedAfterTheCount) {
    struct Case {
        const char* machine;
        const char* list;
        std::string said;
    };
    const Case cases[] = {
        {"m1.json", "2", "aeridon: no fan 2: this Mac has 2 fans\n"},
        {"m3.json", "0,1,9", "aeridon: no fan 9: this Mac has 2 fans\n"},
        {"intel-2015.json", "1", "aeridon: no fan 1: this Mac has 1 fan\n"},
        {"m1-mini.json", "0,1", "aeridon: no fan 1: this Mac has 1 fan\n"},
        // Without fans, the fan chosen is named rather than "this Mac has no fans" said alone.
        {"m2-air.json", "0", "aeridon: no fan 0: this Mac has no fans\n"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"set-percent", "50"}, {"set-rpm", "3000"}, {"auto"}, {"follow", curve}};
    for (const Case& c : cases) {
        for (std::vector<std::string> args : commands) {
            const std::string context = std::string(c.machine) + " " + args[0];
            forget();
            args.push_back("--fan");
            args.push_back(c.list);
            const test::ToolRun refused = run(c.machine, args);
            EXPECT_EQ(refused.status, 1) << context;
            EXPECT_EQ(refused.standardError, c.said) << context;
            EXPECT_EQ(refused.standardOutput, "") << context;
            EXPECT_EQ(requests(), (std::vector<std::string>{"info FNum", "read FNum"})) << context;
        }
    }
}

// Every usage error of the new arguments: "aeridon: <command>: <what is wrong>", the command's
// usage line, status 2, and the SMC never opened. The same list problem for each command.
TEST_F(FanChoice, UsageErrorsSayWhatIsWrongBeforeTheSmcIsOpened) {
    const std::string list =
        "--fan takes fan numbers from 0 to 255 separated by commas, such as 0 or 0,1, not ";
    const std::map<std::string, std::vector<std::string>> commands = {
        {"set-percent", {"set-percent", "50"}},
        {"set-rpm", {"set-rpm", "3000"}},
        {"auto", {"auto"}},
        {"follow", {"follow", curve}},
    };
    const std::map<std::string, std::string> usage = {
        {"set-percent", "Usage: aeridon set-percent <0-100> [--fan <list>]\n"},
        {"set-rpm", "Usage: aeridon set-rpm <rpm> [--fan <list>]\n"},
        {"auto", "Usage: aeridon auto [--fan <list>]\n"},
        {"follow", "Usage: aeridon follow <curve> | --target <degrees> [--sensor "
                   "<key|cpu|gpu|hottest>] [--interval "
                   "<seconds>] [--hysteresis <degrees>] [--auto-below <degrees>] [--fan "
                   "<list>] [--timestamps] [--json]\n"},
    };
    struct Case {
        std::vector<std::string> words; // after the command and its value
        std::string problem;
    };
    const Case cases[] = {
        {{"--fan", "0,"}, list + "\"0,\""}, {{"--fan", ",1"}, list + "\",1\""},
        {{"--fan", "a"}, list + "\"a\""},   {{"--fan", "256"}, list + "\"256\""},
        {{"--fan", "-1"}, list + "\"-1\""}, {{"--fan", "1.5"}, list + "\"1.5\""},
        {{"--fan", ""}, list + "\"\""},     {{"--fan", "0", "--fan", "1"}, "--fan given twice"},
        {{"--fan"}, "--fan needs a value"},
    };
    for (const auto& [name, command] : commands) {
        for (const Case& c : cases) {
            std::vector<std::string> args = command;
            args.insert(args.end(), c.words.begin(), c.words.end());
            const std::string context = name + " " + c.problem;
            const test::ToolRun refused = run("m3.json", args);
            EXPECT_EQ(refused.status, 2) << context;
            EXPECT_EQ(refused.standardError,
                      "aeridon: " + name + ": " + c.problem + "\n" + usage.at(name))
                << context;
            EXPECT_EQ(refused.standardOutput, "") << context;
            for (const std::string& event : events()) {
                EXPECT_TRUE(event.starts_with("stderr ")) << context << ": " << event;
            }
        }
    }
    // set-rpm's own value.
    const std::string speed = "the speed is written in RPM as digits with at most one decimal "
                              "point, such as 3000, not ";
    const std::pair<std::vector<std::string>, std::string> speeds[] = {
        {{"set-rpm"}, "no speed given"},
        {{"set-rpm", "fast"}, speed + "\"fast\""},
        {{"set-rpm", "-500"}, speed + "\"-500\""},
        {{"set-rpm", "3e3"}, speed + "\"3e3\""},
        {{"set-rpm", "3000", "4000"}, "unexpected word 4000"},
    };
    for (const auto& [args, problem] : speeds) {
        const test::ToolRun refused = run("m3.json", args);
        EXPECT_EQ(refused.status, 2) << problem;
        EXPECT_EQ(refused.standardError,
                  "aeridon: set-rpm: " + problem + "\n" + usage.at("set-rpm"));
        for (const std::string& event : events()) {
            EXPECT_TRUE(event.starts_with("stderr ")) << problem << ": " << event;
        }
    }
}

// set-percent's own value keeps its usage line and its place after the SMC is opened, --fan or
// not; a word that begins with "--" is no percentage but an option. Any other word after the
// value is a usage error before the SMC is opened, never ignored: a mistyped --fan must not widen
// to every fan.
TEST_F(FanChoice, SetPercentKeepsItsOwnUsageAndRefusesOtherWords) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set-percent", "fifty", "--fan", "1"},
          std::vector<std::string>{"set-percent", "--fan", "1"}}) {
        const test::ToolRun refused = run("m3.json", args);
        EXPECT_EQ(refused.status, 2) << args[1];
        EXPECT_EQ(refused.standardError, "Usage: Aeridon set-percent <0-100>\n") << args[1];
        EXPECT_EQ(requests(), std::vector<std::string>{}) << args[1];
    }
    const test::ToolRun set = run("m1.json", {"set-percent", "50", "--fan=1", "extra"});
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(set.standardError, "aeridon: set-percent: unknown option --fan=1\n"
                                 "Usage: aeridon set-percent <0-100> [--fan <list>]\n");
    // The simulated Mac is made at the first call that needs it: none came.
    EXPECT_EQ(events(), std::vector<std::string>{});
}

} // namespace
} // namespace aeridon
