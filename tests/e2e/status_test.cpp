// `aeridon status` on every shipped Mac, as a process: the JSON document parses and matches the
// machine file, the text form shows the same, and the run never sends a write.
#include "sim/machine.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "trace_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace aeridon {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The bytes of "00 00 96 44"-style hex text.
std::vector<std::uint8_t> bytesOf(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Steps three characters at a time, two digits and a space: "00 00 96 44" is read at 0, 3, 6
    // and 9. The bound i + 1 keeps a lone last digit from being taken as a byte, and empty text
    // gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A value as the machine file holds it, decoded from its definition: "flt " little-endian
// single, "fpe2" big-endian 14.2, "sp78" signed big-endian 8.8.
double decoded(const std::string& type, const std::string& hex) {
    // The caller must pass enough bytes for the type, since the indexing below is unchecked: four
    // for "flt ", two for the others.
    const std::vector<std::uint8_t> b = bytesOf(hex);
    if (type == "flt ") {
        // The lowest byte comes first, so "00 00 96 44" becomes 0x44960000, which is 1200.0 as a
        // single. The copy below keeps the bit pattern, where a cast would convert the integer's
        // value.
        const std::uint32_t bits = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                   std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    if (type == "fpe2") {
        // Two fraction bits mean quarters: "12 c0" is 4800, and 4800 / 4 = 1200.
        return (b[0] << 8 | b[1]) / 4.0;
    }
    if (type == "sp78") {
        // The cast to 16 bits has to come before the division to keep the sign: "ff 00" gives -256
        // / 256 = -1, not 255. "2f 80" gives 12160 / 256 = 47.5.
        return static_cast<std::int16_t>(b[0] << 8 | b[1]) / 256.0;
    }
    // Any other type ends here, with a number below the -40 to 150 range that the sensor check
    // accepts.
    return -1000;
}

// The parameter is the bare file name of a machine, such as "m3.json", which the suite at the end
// of the file supplies.
class StatusOfShippedMachine : public testing::TestWithParam<std::string> {
  protected:
    test::ToolRun run(const std::vector<std::string>& args) {
        return test::runTool(args,
                             {"AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_MACHINE=" + machinePath(),
                              "AERIDON_SIM_TRACE=" + dir_.file("trace.jsonl")});
    }
    std::string machinePath() const { return test::sourcePath("sim/machines/" + GetParam()); }

    // GoogleTest builds a new fixture object for each test, so the trace of one machine's test
    // does not mix with another's.
    test::TempDir dir_;
};

TEST_P(StatusOfShippedMachine, ShowsTheMachineFilesFansAndSensorsWithoutWriting) {
    const json machine = json::parse(test::readFile(machinePath()));
    // The map's sorted order matters as well as its lookup: the list of expected sensors is built
    // by walking it, and is then compared in order with what status lists.
    std::map<std::string, json> keys;
    for (const json& key : machine["keys"]) {
        keys[key["key"].get<std::string>()] = key;
    }
    const test::ToolRun result = run({"status", "--json"});
    ASSERT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    // Parsing without exceptions gives a discarded value for bad JSON, so the assertion below can
    // fail with the output itself as its message.
    const json status = json::parse(result.standardOutput, nullptr, false);
    ASSERT_FALSE(status.is_discarded()) << result.standardOutput;

    EXPECT_EQ(status["model"], machine["model"]);
    // The count is the first byte of FNum. A machine file without that key makes at() throw, which
    // fails the test.
    const int fans = bytesOf(keys.at("FNum")["value"].get<std::string>())[0];
    ASSERT_EQ(status["fans"].size(), static_cast<std::size_t>(fans));
    for (const json& fan : status["fans"]) {
        const std::string n = std::to_string(fan["index"].get<int>());
        // The key names are put together from the index that status reports: fan 0 is checked
        // against F0Mn, F0Mx and F0Ac.
        for (const auto& [field, suffix] : {std::pair{"min_rpm", "Mn"}, std::pair{"max_rpm", "Mx"},
                                            std::pair{"actual_rpm", "Ac"}}) {
            const json& key = keys.at("F" + n + suffix);
            // The document gives whole rpm, so the decoded value is rounded first, halves away
            // from zero: 1200.5 is compared as 1201.
            EXPECT_EQ(fan[field].get<std::int64_t>(),
                      std::llround(decoded(key["type"], key["value"])))
                << "fan " << n << " " << field;
        }
        EXPECT_TRUE(keys.contains(fan["target_key"].get<std::string>()));
        EXPECT_TRUE(keys.contains(fan["mode_key"].get<std::string>()));
        // Every shipped Mac starts with its fans automatic, or held by its system daemon.
        EXPECT_EQ(fan["mode"], machine.contains("thermal_manager") ? "system" : "auto");
    }
    // Every sensor the file gives that is a temperature within range is listed, in key order.
    std::vector<std::string> expected;
    for (const auto& [name, key] : keys) {
        const std::string type = key["type"];
        if (name[0] == 'T' && (type == "flt " || type == "sp78")) {
            const double celsius = decoded(type, key["value"]);
            // Both ends count as within range. A key outside it is left out here, so status fails
            // the comparison below if it lists one.
            if (celsius >= -40 && celsius <= 150) {
                expected.push_back(name);
            }
        }
    }
    std::vector<std::string> listed;
    for (const json& sensor : status["sensors"]) {
        listed.push_back(sensor["key"]);
        const json& key = keys.at(sensor["key"].get<std::string>());
        // Half of a hundredth leaves room for a reading rounded to two decimals: 47.503 shown as
        // 47.50 passes.
        EXPECT_NEAR(sensor["celsius"].get<double>(), decoded(key["type"], key["value"]), 0.005);
    }
    // Comparing whole lists catches a missing sensor, an extra one and a wrong order alike.
    EXPECT_EQ(listed, expected);
    // Two empty lists would also be equal, so the file must give at least one sensor for the
    // comparison to mean something.
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(status["hottest"]["cpu"].is_object());

    // Read-only: not a single write request in the trace.
    for (const test::TracedEvent& event : test::readTraceFile(dir_.file("trace.jsonl"))) {
        EXPECT_FALSE(event.what.starts_with("write ")) << event.what;
    }
}

TEST_P(StatusOfShippedMachine, TextFormShowsEveryFanAndSensor) {
    const test::ToolRun result = run({"status"});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    // A second run, in JSON, says which model, sensors and fans the text has to show.
    const json status = json::parse(run({"status", "--json"}).standardOutput);
    EXPECT_NE(result.standardOutput.find(status["model"].get<std::string>()), std::string::npos);
    for (const json& sensor : status["sensors"]) {
        // The line break before and the space after tie the match to a row that begins with the
        // whole key, so a mention of the key later in a line does not count.
        EXPECT_NE(result.standardOutput.find("\n" + sensor["key"].get<std::string>() + " "),
                  std::string::npos)
            << sensor["key"];
    }
    for (const json& fan : status["fans"]) {
        // Anchored in the same way, fan 1 is not found in a row that starts with 10, nor in a
        // speed.
        EXPECT_NE(result.standardOutput.find("\n" + std::to_string(fan["index"].get<int>()) + " "),
                  std::string::npos);
    }
}

// Without a fan count, what could be read is still shown, and the run fails after it.
TEST(Status, WithoutAFanCountShowsWhatItCanAndFails) {
    test::TempDir dir;
    const std::string machinePath = dir.file("machine.json");
    // The tool takes its machine by path, so the built one is written out as a file first. It has
    // one temperature key and no FNum.
    test::writeFile(machinePath,
                    sim::formatMachine(test::MachineBuilder()
                                           .model("Mac16,1")
                                           .key("Tp01", "flt ", test::floatBytes(47.5f))
                                           .build()));
    const std::vector<std::string> env = {"AERIDON_SIM_CLOCK=virtual",
                                          "AERIDON_SIM_MACHINE=" + machinePath};
    const test::ToolRun result = test::runTool({"status", "--json"}, env);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardError, "aeridon: the SMC reports no fan count\n");
    // The failed run must still print a complete document, as this parse throws on a partial one.
    const json status = json::parse(result.standardOutput);
    EXPECT_TRUE(status["fans"].empty());
    EXPECT_EQ(status["sensors"][0]["key"], "Tp01");
    // 47.5 has an exact binary form, so plain equality holds here with no tolerance.
    EXPECT_EQ(status["sensors"][0]["celsius"], 47.5);
    EXPECT_EQ(status["hottest"]["cpu"]["key"], "Tp01");
    EXPECT_TRUE(status["hottest"]["gpu"].is_null());
    EXPECT_TRUE(status["unlock"].is_null());

    const test::ToolRun text = test::runTool({"status"}, env);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.standardOutput.find("\nTp01"), std::string::npos);
}

// status --fan shows the chosen fans alone, in text and in JSON, and asks nothing about the
// others; the fan count is read first, as every command of chosen fans reads it.
TEST(Status, ChosenFansAloneAreShown) {
    test::TempDir dir;
    const std::string trace = dir.file("trace.jsonl");
    const std::vector<std::string> env = {"AERIDON_SIM_CLOCK=virtual",
                                          "AERIDON_SIM_MACHINE=" +
                                              test::sourcePath("sim/machines/m3.json"),
                                          "AERIDON_SIM_TRACE=" + trace};
    const test::ToolRun asJson = test::runTool({"status", "--fan", "1", "--json"}, env);
    ASSERT_EQ(asJson.status, 0) << asJson.standardError;
    EXPECT_EQ(asJson.standardError, "");
    const json status = json::parse(asJson.standardOutput);
    ASSERT_EQ(status["fans"].size(), 1u);
    // The index stays the SMC's own number: fan 1 is at position 0 of the array because it is the
    // only one chosen.
    EXPECT_EQ(status["fans"][0]["index"], 1);
    EXPECT_EQ(status["fans"][0]["min_rpm"], 2502);
    // Read before the text run below, so that these events are those of the JSON run alone.
    const std::vector<test::TracedEvent> events = test::readTraceFile(trace);
    // An empty trace would pass the loop below without checking anything.
    ASSERT_GE(events.size(), 5u);
    for (const test::TracedEvent& event : events) {
        // The space before F0 matches a key name that begins with it, as in "read F0Ac", and lets
        // FNum through.
        EXPECT_EQ(event.what.find(" F0"), std::string::npos) << event.what;
    }

    const test::ToolRun text = test::runTool({"status", "--fan", "1"}, env);
    ASSERT_EQ(text.status, 0) << text.standardError;
    EXPECT_NE(text.standardOutput.find("\n1    system (3)"), std::string::npos)
        << text.standardOutput;
    EXPECT_EQ(text.standardOutput.find("\n0    "), std::string::npos) << text.standardOutput;
}

// A chosen fan that the fan count lacks, or a count that cannot be read, ends status --fan as it
// ends every command of chosen fans: its line, status 1, nothing shown, nothing asked after the
// count.
TEST(Status, ChosenFansGoByTheFanCount) {
    test::TempDir dir;
    const std::string trace = dir.file("trace.jsonl");
    const std::string noCount = dir.file("no-count.json");
    test::writeFile(noCount, sim::formatMachine(test::MachineBuilder()
                                                    .model("Mac16,1")
                                                    .key("Tp01", "flt ", test::floatBytes(47.5f))
                                                    .build()));
    struct Case {
        std::string machine;
        std::vector<std::string> args;
        std::string line;
    };
    // With two fans the valid indexes are 0 and 1, so 2 is the first one refused. In "0,5" the
    // valid 0 does not save the run, and --watch does not keep it going.
    const Case cases[] = {
        {test::sourcePath("sim/machines/m3.json"),
         {"status", "--fan", "2"},
         "aeridon: no fan 2: this Mac has 2 fans\n"},
        {test::sourcePath("sim/machines/m3.json"),
         {"status", "--json", "--watch", "--fan", "0,5"},
         "aeridon: no fan 5: this Mac has 2 fans\n"},
        {noCount, {"status", "--fan", "0"}, "aeridon: could not read the fan count\n"},
    };
    for (const Case& c : cases) {
        // Clears the trace of the case before, so that each case is judged by its own requests. On
        // the first pass there is no file to remove, and the result is ignored.
        std::remove(trace.c_str());
        const test::ToolRun result =
            test::runTool(c.args, {"AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_MACHINE=" + c.machine,
                                   "AERIDON_SIM_TRACE=" + trace});
        EXPECT_EQ(result.status, 1) << c.line;
        EXPECT_EQ(result.standardError, c.line);
        EXPECT_EQ(result.standardOutput, "");
        std::vector<std::string> asked;
        for (const test::TracedEvent& event : test::readTraceFile(trace)) {
            // The trace also holds events that are not requests, such as lines written to standard
            // error, so only the kinds that ask the SMC for something are kept.
            if (event.what.starts_with("info ") || event.what.starts_with("read ") ||
                event.what.starts_with("index ")) {
                asked.push_back(event.what);
            }
        }
        // The fan count alone, with the hand-back's tries.
        for (const std::string& request : asked) {
            EXPECT_TRUE(request == "info FNum" || request == "read FNum") << c.line << request;
        }
    }
}

// Without the SMC there is nothing to show.
TEST(Status, WithoutTheSmcFailsAsEveryCommandDoes) {
    // No machine is named in the environment, which is what leaves this run without an SMC.
    const test::ToolRun result = test::runTool({"status"}, {"AERIDON_SIM_CLOCK=virtual"});
    EXPECT_EQ(result.status, 1);
    // Only the first line is fixed here; more text may follow it.
    EXPECT_TRUE(result.standardError.starts_with("Cannot open AppleSMC\n"));
    EXPECT_EQ(result.standardOutput, "");
}

// The list comes from the directory, so a new .json file there is tested without a change here.
std::vector<std::string> shippedMachines() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(test::sourcePath("sim/machines"))) {
        if (entry.path().extension() == ".json") {
            names.push_back(entry.path().filename().string());
        }
    }
    // A directory is walked in no specified order; sorting keeps the order of the tests the same
    // everywhere.
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Machines, StatusOfShippedMachine, testing::ValuesIn(shippedMachines()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique. "m3.json" becomes "m3", and hyphens
                             // are dropped, so two files whose names differ only in hyphens would
                             // clash.
                             std::string name = info.param.substr(0, info.param.find('.'));
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace aeridon
