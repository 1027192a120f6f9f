// Real Macs as their owners' posted data shows them (sim/machines/real/), and small fixtures of
// what those five do not show (tests/e2e/machines/), driven by the built tool: the sensors status
// shows and the ones it leaves out, which sensor follow's default steers by, doctor's verdicts
// beside what set-percent does, a fan that cannot be controlled among three, and Macs without
// Ftst.
#include "state_file.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "trace_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using nlohmann::json;

const std::string curve = "50:0,70:40,85:100";
const std::string followStopped = "aeridon: follow stopped, fans returned to automatic control";

class RealMacRun : public testing::Test {
  protected:
    std::string path(const char* name) const { return dir_.file(name); }

    // Runs the tool on the machine file at `machine` (relative to the source tree), as root on the
    // virtual clock, with the state of earlier runs of the test; the trace holds this run alone.
    test::ToolRun run(const std::string& machine, const std::vector<std::string>& args,
                      const std::vector<std::string>& more = {}) const {
        std::remove(path("trace.jsonl").c_str());
        std::vector<std::string> env{"AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_EUID=0",
                                     "AERIDON_SIM_STATE=" + path("state.json"),
                                     "AERIDON_SIM_TRACE=" + path("trace.jsonl"),
                                     "AERIDON_SIM_MACHINE=" + test::sourcePath(machine)};
        env.insert(env.end(), more.begin(), more.end());
        return test::runTool(args, env);
    }

    std::string stateOf(const std::string& key) const {
        return test::stateOf(path("state.json"), key);
    }

    // The writes of the last run, as "write F0Md 01".
    std::vector<std::string> writes() const {
        std::vector<std::string> found;
        for (const test::TracedEvent& event : test::readTraceFile(path("trace.jsonl"))) {
            if (event.what.starts_with("write ")) {
                found.push_back(event.what);
            }
        }
        return found;
    }

    test::TempDir dir_;
};

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

struct RealMac {
    const char* file; // in sim/machines/real
    int fans;
    // The hottest cpu and gpu sensors as status shows them ("TCMz 46.09 °C (CPU die
    // maximum)"); empty: none.
    const char* hottestCpu;
    const char* hottestGpu;
    // Keys of the listing that hold no temperature a running Mac reads: status leaves them out,
    // keys still lists them.
    std::vector<const char*> leftOut;
    // Some sensors as status shows them: the key, its group and its label.
    std::vector<std::vector<const char*>> shown;
    // Each mode key, or "FS! ", as the fans' hand-back leaves it.
    std::vector<std::pair<const char*, const char*>> modesBack;
};

const RealMac realMacs[] = {
    {"Mac17-9.json",
     2,
     "Tp08 42.61 °C (CPU performance core)",
     "Tg0j 30.69 °C (GPU)",
     {},
     {{"TG0H", "gpu", "GPU"}, {"Tm08", "memory", "memory"}, {"TB1T", "battery", "battery"}},
     {{"F0md", "00"}, {"F1md", "00"}}},
    {"MacBook9-1.json",
     0,
     "TC0F 56.12 °C (CPU)",
     "TCGC 47.00 °C (GPU PECI)",
     {"TH0B", "TH0C", "TH0F", "TH0R"},
     {{"TCGC", "gpu", "GPU PECI"}, {"TCHP", "power", "charger"}},
     {}},
    {"MacBookPro16-1.json",
     2,
     "TC6C 59.00 °C (CPU core)",
     "TCGC 42.00 °C (GPU PECI)",
     {"TC0T", "TGDT", "TC7C", "TC8C", "TF0S"},
     {{"TCMX", "cpu", "CPU cores maximum"}, {"TGDD", "gpu", "GPU die"}},
     {{"F0Md", "00"}, {"F1Md", "00"}}},
    {"MacBookPro18-2.json",
     2,
     "TCMz 46.09 °C (CPU die maximum)",
     "",
     {"Tz11", "Tz12", "Tz18", "Tz1j"},
     {{"TCMb", "cpu", "CPU die average"}, {"TC10", "cpu", "CPU"}, {"TD00", "other", ""}},
     {{"F0Md", "00"}, {"F1Md", "00"}}},
    {"iMac12-2.json",
     3,
     "TC0c 62.00 °C (CPU core)",
     "TCGc 61.00 °C (GPU PECI)",
     {"TH0O", "TH1O"},
     {{"TO0P", "storage", "optical drive"}, {"TL0P", "other", "display"}},
     {{"FS! ", "00 00"}}},
};

class RealMacs : public RealMacRun, public testing::WithParamInterface<RealMac> {
  protected:
    std::string machine() const { return std::string("sim/machines/real/") + GetParam().file; }
};

// status shows each sensor with its group and label, the hottest of cpu and gpu as the
// catalogue groups them, and no reading that is not a temperature; keys lists those all the same.
TEST_P(RealMacs, StatusShowsTheSensorsAsTheyAre) {
    const RealMac& mac = GetParam();
    const test::ToolRun text = run(machine(), {"status"});
    ASSERT_EQ(text.status, 0) << text.standardError;
    const std::string hottest = std::string("Hottest   cpu ") + mac.hottestCpu + ", gpu " +
                                (*mac.hottestGpu != '\0' ? mac.hottestGpu : "-");
    EXPECT_NE(text.standardOutput.find("\n" + hottest + "\n"), std::string::npos)
        << text.standardOutput;

    const test::ToolRun document = run(machine(), {"status", "--json"});
    ASSERT_EQ(document.status, 0);
    const json status = json::parse(document.standardOutput);
    std::vector<std::string> keys;
    for (const json& sensor : status["sensors"]) {
        keys.push_back(sensor["key"]);
        EXPECT_GE(sensor["celsius"].get<double>(), 5) << sensor.dump();
    }
    for (const std::vector<const char*>& shown : mac.shown) {
        const auto sensor = std::find_if(status["sensors"].begin(), status["sensors"].end(),
                                         [&](const json& s) { return s["key"] == shown[0]; });
        ASSERT_NE(sensor, status["sensors"].end()) << shown[0];
        EXPECT_EQ((*sensor)["group"], shown[1]) << shown[0];
        EXPECT_EQ((*sensor)["label"], *shown[2] != '\0' ? json(shown[2]) : json()) << shown[0];
    }
    const test::ToolRun listing = run(machine(), {"keys"});
    for (const char* key : mac.leftOut) {
        EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0) << key;
        EXPECT_NE(listing.standardOutput.find(std::string("  ") + key + "  "), std::string::npos)
            << key;
    }
}

// follow with the service's curve and the default sensor, cpu, says what cpu stands for, runs
// until a stop signal and gives every fan back; on a Mac without fans it says so.
TEST_P(RealMacs, FollowWithTheDefaultSensorRunsUntilStopped) {
    const RealMac& mac = GetParam();
    const test::ToolRun result =
        run(machine(), {"follow", curve}, {"AERIDON_SIM_SIGNAL=TERM@30000"});
    if (mac.fans == 0) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardError, "aeridon: this Mac has no fans\n");
        return;
    }
    EXPECT_EQ(result.status, 0) << result.standardError;
    const std::vector<std::string> lines = test::linesOf(result.standardError);
    ASSERT_FALSE(lines.empty());
    const std::string hottestKey(mac.hottestCpu, 4);
    EXPECT_TRUE(lines.front().starts_with("follow: cpu: ")) << lines.front();
    EXPECT_NE(lines.front().find(", hottest now " + hottestKey), std::string::npos)
        << lines.front();
    EXPECT_EQ(lines.back(), followStopped);
    for (const auto& [key, value] : mac.modesBack) {
        EXPECT_EQ(stateOf(key), value) << key;
    }
}

// doctor's verdict on the Mac is what set-percent then does: every fan taken, or none to take.
TEST_P(RealMacs, DoctorAgreesWithSetPercent) {
    const RealMac& mac = GetParam();
    const test::ToolRun doctor = run(machine(), {"doctor"});
    const std::vector<std::string> report = test::linesOf(doctor.standardOutput);
    ASSERT_FALSE(report.empty());
    const test::ToolRun set = run(machine(), {"set-percent", "50"});
    if (mac.fans == 0) {
        EXPECT_EQ(report.back(), "This Mac has no fans: there is nothing for Aeridon to control.");
        EXPECT_EQ(set.status, 1);
        EXPECT_EQ(set.standardError, "aeridon: this Mac has no fans\n");
        return;
    }
    EXPECT_EQ(report.back(), "Every fan can be controlled.");
    EXPECT_EQ(doctor.status, 0);
    EXPECT_EQ(set.status, 0) << set.standardError;
    for (const auto& [key, value] : mac.modesBack) {
        EXPECT_NE(stateOf(key), value) << key << " is taken";
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, RealMacs, testing::ValuesIn(realMacs),
                         [](const testing::TestParamInfo<RealMac>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

const std::string oneSpeedFan = "tests/e2e/machines/imac-fan-of-one-speed.json";
const std::string withoutFtst = "tests/e2e/machines/mac15-without-ftst.json";
const std::string dieSensors = "tests/e2e/machines/m2-ultra-die-sensors.json";

// An iMac whose fan 0 reads 2500 to 2500 RPM, forced by another tool: follow says once that it
// cannot be controlled, runs on with the other two past the minute a lost fan would end it, never
// writes fan 0's target or its force bit, and gives back fans 1 and 2 alone.
TEST_F(RealMacRun, FollowLeavesAFanOfOneSpeedToTheSystem) {
    const test::ToolRun result =
        run(oneSpeedFan, {"follow", curve}, {"AERIDON_SIM_SIGNAL=TERM@90000"});
    EXPECT_EQ(result.status, 0) << result.standardError;
    const std::vector<std::string> lines = test::linesOf(result.standardError);
    EXPECT_EQ(countOf(lines, "SMC: invalid RPM range fan 0 (2500 to 2500)"), 1);
    EXPECT_EQ(countOf(lines, "follow: fan 0 cannot be controlled (invalid RPM range 2500 to "
                             "2500), left to the system"),
              1);
    EXPECT_EQ(lines.back(), followStopped);
    for (const std::string& write : writes()) {
        EXPECT_FALSE(write.starts_with("write F0")) << write;
        // Fan 0's bit, the low bit of FS!'s second byte, stays as the other tool left it.
        if (write.starts_with("write FS! ")) {
            EXPECT_EQ(std::stoi(write.substr(write.size() - 2), nullptr, 16) & 1, 1) << write;
        }
    }
    EXPECT_EQ(stateOf("FS! "), "00 01");
    EXPECT_EQ(stateOf("F0Tg"), "27 10");
}

// set-percent takes the two fans it can, doctor names the one it cannot and why.
TEST_F(RealMacRun, SetPercentAndDoctorAgreeOnAFanOfOneSpeed) {
    const test::ToolRun doctor = run(oneSpeedFan, {"doctor"});
    EXPECT_EQ(doctor.status, 1);
    const std::vector<std::string> report = test::linesOf(doctor.standardOutput);
    EXPECT_EQ(countOf(report, "          range   invalid: the minimum 2500 RPM is not below the "
                              "maximum 2500 RPM"),
              1);
    EXPECT_EQ(countOf(report, "          cannot be controlled: an invalid range"), 1);
    EXPECT_EQ(report.back(), "Fan 0 cannot be controlled.");
    const test::ToolRun set = run(oneSpeedFan, {"set-percent", "50"});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.standardError, "SMC: invalid RPM range fan 0 (2500 to 2500)\n"
                                 "SMC: manual fan 1 via FS! ok (attempt 1)\n"
                                 "SMC: manual fan 2 via FS! ok (attempt 1)\n");
    EXPECT_EQ(stateOf("FS! "), "00 07");
    EXPECT_EQ(stateOf("F0Tg"), "27 10");
}

// A Mac15 model whose SMC has no Ftst: status and doctor say so in the same words; the fans are
// taken directly, and every hand-back is complete without one.
TEST_F(RealMacRun, AMacWithoutFtstGivesTheFansBackWhole) {
    const test::ToolRun status = run(withoutFtst, {"status"});
    EXPECT_NE(status.standardOutput.find("\nStrategy  unlock: this Mac has no Ftst\n"),
              std::string::npos)
        << status.standardOutput;
    const json document = json::parse(run(withoutFtst, {"status", "--json"}).standardOutput);
    EXPECT_EQ(document["unlock"],
              json::parse(R"({"key": "Ftst", "value": null, "missing": true})"));
    const test::ToolRun doctor = run(withoutFtst, {"doctor"});
    EXPECT_EQ(countOf(test::linesOf(doctor.standardOutput), "Ftst      this Mac has no Ftst"), 1);

    EXPECT_EQ(run(withoutFtst, {"set-percent", "50"}).status, 0);
    const test::ToolRun back = run(withoutFtst, {"auto"});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.standardError, "");
    EXPECT_EQ(stateOf("F0Md"), "00");
    EXPECT_EQ(stateOf("F1Md"), "00");

    const test::ToolRun follow =
        run(withoutFtst, {"follow", curve}, {"AERIDON_SIM_SIGNAL=TERM@10000"});
    EXPECT_EQ(follow.status, 0);
    EXPECT_EQ(test::linesOf(follow.standardError).back(), followStopped);
    for (const std::string& write : writes()) {
        EXPECT_FALSE(write.starts_with("write Ftst")) << write;
    }
}

// A Mac whose only CPU keys are the die's: cpu is the die's maximum (65.25 °C, 30.5 % on the
// curve), 17 °C above the hottest efficiency core, and gpu is its TG0B.
TEST_F(RealMacRun, CpuIsTheDiesMaximumWhereTheMacHasIt) {
    const test::ToolRun follow =
        run(dieSensors, {"follow", curve}, {"AERIDON_SIM_SIGNAL=TERM@10000"});
    EXPECT_EQ(follow.status, 0) << follow.standardError;
    const std::vector<std::string> lines = test::linesOf(follow.standardError);
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[0], "follow: cpu: 6 sensors, hottest now TCMz (CPU die maximum)");
    EXPECT_EQ(countOf(lines, "follow: TCMz 65.2 °C, fans at 30.5 %"), 1) << follow.standardError;

    const test::ToolRun gpu =
        run(dieSensors, {"follow", curve, "--sensor", "gpu"}, {"AERIDON_SIM_SIGNAL=TERM@10000"});
    EXPECT_EQ(gpu.status, 0);
    EXPECT_EQ(test::linesOf(gpu.standardError).front(),
              "follow: gpu: 1 sensor, hottest now TG0B (GPU)");
}

// A key that holds a trend, not a temperature, is no sensor follow can steer by.
TEST_F(RealMacRun, FollowRefusesATrendForASensor) {
    const test::ToolRun result =
        run("sim/machines/real/MacBookPro16-1.json", {"follow", curve, "--sensor", "TC0T"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "aeridon: no TC0T temperature sensor\n");
    EXPECT_EQ(writes(), std::vector<std::string>{});
}

} // namespace
} // namespace aeridon
