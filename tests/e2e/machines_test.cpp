// Every shipped machine file, driven by the built tool as a user drives it: set-percent 0, 50
// and 100, then auto, one after the other on one simulated machine that a state file carries
// from run to run. Each run is checked for its exact messages and exit status, the writes the
// SMC received (from the trace), the pauses it made, and the machine's state afterwards.
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "trace_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace aeridon {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The percentages of the three set-percent runs, in order.
constexpr std::array<int, 3> percents{0, 50, 100};

// One fan's targets at 0, 50 and 100 percent: minimum + trunc(fraction x (maximum - minimum)).
using Targets = std::array<std::int64_t, percents.size()>;

struct MachineCase {
    const char* file; // in sim/machines
    const char* model;
    int fans;
    const char* modeSuffix;       // "Md" or "md"; nullptr: no mode key, forced through "FS! "
    std::uint32_t targetSize;     // of "F<n>Tg": 4 for "flt ", 2 for "fpe2"
    bool unlock;                  // Mac14 and Mac15 (but 15,3/13/14) unlock through Ftst
    bool hasFtst;                 // the machine has the key, whether or not it is written
    std::vector<Targets> targets; // per fan; empty when no target is ever written
    // Total pauses of each set-percent run. Direct entries are confirmed at the first attempt
    // and never pause. Under the unlock, the first run's Ftst write starts a 3.5 s hand-over,
    // so fan 0's poll first reads 0 at its 18th poll (3.6 s) and fan 1's at its first: 19 polls
    // of 200 ms. Later runs find Ftst already 1 and both fans still in manual mode, reading 1,
    // so each fan polls all 50 times before its first attempt: 100 polls.
    std::array<std::uint64_t, percents.size()> setPercentPausesUs;
};

constexpr std::uint64_t pollUs = 200'000;
constexpr std::array<std::uint64_t, 3> noPauses{0, 0, 0};
constexpr std::array<std::uint64_t, 3> handOverPauses{19 * pollUs, 100 * pollUs, 100 * pollUs};

const std::vector<MachineCase> machines = {
    {"intel-2015.json",
     "MacBookPro12,1",
     1,
     nullptr,
     2,
     false,
     false,
     {{1299, 3749, 6199}},
     noPauses},
    {"intel-t2-2018.json", "Macmini8,1", 1, "Md", 4, false, false, {{1700, 3050, 4400}}, noPauses},
    {"m1-mini.json", "Macmini9,1", 1, "Md", 4, false, true, {{1700, 3100, 4500}}, noPauses},
    {"m1.json",
     "MacBookPro18,2",
     2,
     "Md",
     4,
     false,
     true,
     {{1499, 3423, 5348}, {1499, 3637, 5776}},
     noPauses},
    // No fans: every command says so, and changes nothing, Ftst included.
    {"m2-air.json", "Mac14,2", 0, "Md", 4, true, true, {}, noPauses},
    {"m2-studio.json",
     "Mac14,14",
     2,
     "Md",
     4,
     true,
     true,
     {{1000, 2250, 3500}, {1000, 2250, 3500}},
     handOverPauses},
    {"m2.json",
     "Mac14,6",
     2,
     "Md",
     4,
     true,
     true,
     {{1200, 3450, 5700}, {1200, 3700, 6200}},
     handOverPauses},
    {"m3.json",
     "Mac15,10",
     2,
     "Md",
     4,
     true,
     true,
     {{2317, 4607, 6898}, {2502, 4976, 7450}},
     handOverPauses},
    {"m4.json",
     "Mac16,7",
     2,
     "Md",
     4,
     false,
     true,
     {{1000, 2950, 4900}, {1000, 3150, 5300}},
     noPauses},
    {"m5.json",
     "Mac17,9",
     2,
     "md",
     4,
     false,
     false,
     {{2317, 5071, 7826}, {2317, 5071, 7826}},
     noPauses},
};

// Names a failing case by its file rather than by its bytes.
void PrintTo(const MachineCase& m, std::ostream* out) {
    *out << m.file;
}

using test::fanKey;

// An RPM as a key of `size` holds it: a little-endian float in 4 bytes, fpe2 in 2.
std::string speedBytes(std::int64_t rpm, std::uint32_t size) {
    return test::hexBytes(size == 2 ? test::fpe2Bytes(static_cast<double>(rpm))
                                    : test::floatBytes(static_cast<float>(rpm)));
}

std::string zeros(std::uint32_t size) {
    return test::hexBytes(test::Bytes(size, 0));
}

using test::readFile;

// What one run asked of the SMC, from its trace file.
struct Traced {
    // Every write request as "<key> <value bytes>", with " refused" when the SMC did not take it.
    std::vector<std::string> writes;
    std::uint64_t pausesUs = 0;
};

Traced readTrace(const fs::path& path) {
    const std::vector<test::TracedEvent> events = test::readTraceFile(path);
    Traced traced;
    for (const test::TracedEvent& event : events) {
        if (event.what.starts_with("write ")) {
            traced.writes.push_back(event.what.substr(6) + (event.accepted ? "" : " refused"));
        }
    }
    traced.pausesUs = test::totalPauseUs(events);
    return traced;
}

// The key values of a state file, by name.
std::map<std::string, std::string> readState(const fs::path& path) {
    std::map<std::string, std::string> keys;
    const json state = json::parse(readFile(path));
    for (const auto& [name, value] : state["keys"].items()) {
        keys[name] = value.get<std::string>();
    }
    return keys;
}

// What one run must do: its messages, exit status and writes, and the key values after it.
struct Expected {
    std::string standardError;
    int status = 0;
    std::vector<std::string> writes;
    std::uint64_t pausesUs = 0;
    std::map<std::string, std::string> state;
};

class ShippedMachine : public testing::TestWithParam<MachineCase> {
  protected:
    void SetUp() override {
        const MachineCase& m = GetParam();
        machineFile_ = test::sourcePath("sim/machines/" + std::string(m.file));
        const json file = json::parse(readFile(machineFile_));
        for (const json& key : file["keys"]) {
            fileValues_[key["key"].get<std::string>()] = key.value("value", "");
        }
    }

    // The values a key holds before the first run, as the machine file gives them.
    const std::string& fileValue(const std::string& key) { return fileValues_.at(key); }

    // What every command does on a Mac without fans: it says so, with status 1, and writes
    // nothing, not even the unlock.
    Expected noFans() {
        Expected expected;
        expected.standardError = "aeridon: this Mac has no fans\n";
        expected.status = 1;
        if (GetParam().hasFtst) {
            expected.state["Ftst"] = fileValue("Ftst");
        }
        return expected;
    }

    Expected setPercent(std::size_t run) {
        const MachineCase& m = GetParam();
        if (m.fans == 0) {
            return noFans();
        }
        Expected expected;
        expected.pausesUs = m.setPercentPausesUs[run];
        std::uint16_t forced = 0;
        for (int fan = 0; fan < m.fans; ++fan) {
            const std::string targetKey = fanKey(fan, "Tg");
            const std::string actualKey = fanKey(fan, "Ac");
            const std::string target = speedBytes(m.targets[fan][run], m.targetSize);
            if (m.modeSuffix == nullptr) {
                // The fan's bit in the force bits, every other bit kept.
                forced = static_cast<std::uint16_t>(forced | 1U << fan);
                const std::string mask = test::hexBytes(test::Bytes{
                    static_cast<std::uint8_t>(forced >> 8), static_cast<std::uint8_t>(forced)});
                expected.standardError +=
                    "SMC: manual fan " + std::to_string(fan) + " via FS! ok (attempt 1)\n";
                expected.writes.push_back("FS!  " + mask);
                expected.state["FS! "] = mask;
            } else {
                const std::string modeKey = fanKey(fan, m.modeSuffix);
                expected.standardError += "SMC: manual " + modeKey + " ok (attempt 1)\n";
                if (m.unlock) {
                    expected.writes.push_back("Ftst 01");
                }
                expected.writes.push_back(modeKey + " 01");
                expected.state[modeKey] = "01";
            }
            expected.writes.push_back(targetKey + " " + target);
            expected.state[targetKey] = target;
            // A fan in manual mode runs at its target.
            expected.state[actualKey] = target;
        }
        if (m.hasFtst) {
            expected.state["Ftst"] = m.unlock ? "01" : "00";
        }
        return expected;
    }

    Expected releaseAll() {
        const MachineCase& m = GetParam();
        if (m.fans == 0) {
            return noFans();
        }
        Expected expected;
        for (int fan = 0; fan < m.fans; ++fan) {
            const std::string targetKey = fanKey(fan, "Tg");
            const std::string actualKey = fanKey(fan, "Ac");
            if (m.modeSuffix != nullptr) {
                const std::string modeKey = fanKey(fan, m.modeSuffix);
                expected.writes.push_back(modeKey + " 00");
                expected.state[modeKey] = "00";
            } else if (fan == 0) {
                // The force bits are cleared all at once, before the first target.
                expected.writes.push_back("FS!  00 00");
                expected.state["FS! "] = "00 00";
            }
            expected.writes.push_back(targetKey + " " + zeros(m.targetSize));
            expected.state[targetKey] = zeros(m.targetSize);
            // Back in automatic mode, the fan runs at the idle speed the machine file gives.
            expected.state[actualKey] = fileValue(actualKey);
        }
        if (m.unlock) {
            expected.writes.push_back("Ftst 00");
        }
        if (m.hasFtst) {
            expected.state["Ftst"] = "00";
        }
        return expected;
    }

    void runAndCheck(const std::vector<std::string>& args, const Expected& expected) {
        const fs::path state = directory_.file("state.json");
        const fs::path trace = directory_.file("trace.jsonl");
        const test::ToolRun run = test::runTool(
            args, {"AERIDON_SIM_MACHINE=" + machineFile_, "AERIDON_SIM_STATE=" + state.string(),
                   "AERIDON_SIM_TRACE=" + trace.string(), "AERIDON_SIM_CLOCK=virtual"});
        EXPECT_EQ(run.standardError, expected.standardError);
        EXPECT_EQ(run.status, expected.status);
        EXPECT_EQ(run.standardOutput, "");

        const Traced traced = readTrace(trace);
        EXPECT_EQ(traced.writes, expected.writes);
        EXPECT_EQ(traced.pausesUs, expected.pausesUs);
        // The next run's trace starts afresh.
        fs::remove(trace);

        // The state file is saved by the first write the SMC takes; until then the machine is
        // as its file gives it.
        const auto keys = fs::exists(state) ? readState(state) : fileValues_;
        for (const auto& [name, value] : expected.state) {
            ASSERT_TRUE(keys.contains(name)) << name;
            EXPECT_EQ(keys.at(name), value) << name;
        }
    }

    std::string machineFile_;
    test::TempDir directory_;
    std::map<std::string, std::string> fileValues_;
};

TEST_P(ShippedMachine, RunsEachCommandInTurnOnOneMachine) {
    for (std::size_t run = 0; run < percents.size(); ++run) {
        SCOPED_TRACE("set-percent " + std::to_string(percents[run]));
        runAndCheck({"set-percent", std::to_string(percents[run])}, setPercent(run));
    }
    SCOPED_TRACE("auto");
    runAndCheck({"auto"}, releaseAll());
}

INSTANTIATE_TEST_SUITE_P(Machines, ShippedMachine, testing::ValuesIn(machines),
                         [](const testing::TestParamInfo<MachineCase>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::erase(name, '-');
                             return name;
                         });

// A machine file added without expectations here would go untested; and each file says first
// what it is, with the model the table expects.
TEST(ShippedMachines, EveryFileIsCoveredAndOpensWithItsDescription) {
    std::set<std::string> expected;
    for (const MachineCase& m : machines) {
        expected.insert(m.file);
        SCOPED_TRACE(m.file);
        const auto file = nlohmann::ordered_json::parse(
            readFile(test::sourcePath("sim/machines/" + std::string(m.file))));
        ASSERT_TRUE(file.is_object());
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.begin().key(), "about");
        EXPECT_TRUE(file.begin().value().is_string());
        EXPECT_EQ(file.value("model", ""), m.model);
    }
    std::set<std::string> shipped;
    for (const auto& entry : fs::directory_iterator(test::sourcePath("sim/machines"))) {
        if (entry.path().extension() == ".json") {
            shipped.insert(entry.path().filename().string());
        }
    }
    EXPECT_EQ(shipped, expected);
}

} // namespace
} // namespace aeridon
