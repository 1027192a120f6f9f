// `aeridon keys` on every shipped Mac, as a process: the table and the machine file show every
// key the SMC lists, as it answered; the machine file, loaded as the simulated Mac, shows
// byte for byte what the Mac it was read from showed; a listing that the SMC stops ends with the
// keys found so far; and nothing is ever written.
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

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using nlohmann::json;

using test::linesOf;

// The words of a line, split at runs of spaces.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

class Keys : public testing::Test {
  protected:
    // Runs the tool on the machine file at `machinePath`, with a trace.
    test::ToolRun run(const std::vector<std::string>& args, const std::string& machinePath,
                      std::vector<std::string> env = {}) {
        env.push_back("AERIDON_SIM_CLOCK=virtual");
        env.push_back("AERIDON_SIM_MACHINE=" + machinePath);
        env.push_back("AERIDON_SIM_TRACE=" + dir_.file("trace.jsonl"));
        std::filesystem::remove(dir_.file("trace.jsonl"));
        return test::runTool(args, env);
    }
    // Writes `machine` as a machine file of this test's and gives its path.
    std::string machineFile(const sim::Machine& machine, const std::string& name = "machine.json") {
        const std::string path = dir_.file(name);
        test::writeFile(path, sim::formatMachine(machine));
        return path;
    }
    std::vector<test::TracedEvent> traced() const {
        return test::readTraceFile(dir_.file("trace.jsonl"));
    }
    void expectNoWrite() const {
        for (const test::TracedEvent& event : traced()) {
            EXPECT_FALSE(event.what.starts_with("write ")) << event.what;
        }
    }

    test::TempDir dir_;
};

class KeysOfShippedMachine : public Keys, public testing::WithParamInterface<std::string> {
  protected:
    std::string shippedPath() const { return test::sourcePath("sim/machines/" + GetParam()); }
};

// The table: a heading, then every key of the machine file in file order and the SMC's own
// "#KEY" last, each with its index, type and size; and the cost that status has, once each.
TEST_P(KeysOfShippedMachine, ListsEveryKeyOnceWithoutWriting) {
    const sim::Machine machine = test::shippedMachine(GetParam());
    const test::ToolRun result = run({"keys"}, shippedPath());
    ASSERT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    const std::vector<std::string> lines = linesOf(result.standardOutput);
    ASSERT_EQ(lines.size(), machine.keys.size() + 2);
    EXPECT_EQ(wordsOf(lines[0]),
              (std::vector<std::string>{"Index", "Key", "Type", "Size", "Value", "Decoded"}));
    for (std::size_t i = 0; i <= machine.keys.size(); ++i) {
        const std::vector<std::string> words = wordsOf(lines[i + 1]);
        ASSERT_GE(words.size(), 4U) << lines[i + 1];
        EXPECT_EQ(words[0], std::to_string(i));
        if (i == machine.keys.size()) {
            EXPECT_EQ(lines[i + 1].substr(7, 21), "#KEY  ui32     4  00 ");
            continue;
        }
        const sim::SimKey& key = machine.keys[i];
        // Names and types may end in a space: the columns are four characters wide, the index's
        // five and the size's four, two spaces apart.
        const std::string size = std::to_string(key.size);
        EXPECT_EQ(lines[i + 1].substr(7, 4), key.name);
        EXPECT_EQ(lines[i + 1].substr(13, 4), key.type);
        EXPECT_EQ(lines[i + 1].substr(19, 4), std::string(4 - size.size(), ' ') + size);
    }
    expectNoWrite();
    std::map<std::string, int> requests;
    int indexes = 0;
    for (const test::TracedEvent& event : traced()) {
        if (event.what.starts_with("info ") || event.what.starts_with("read ")) {
            EXPECT_EQ(++requests[event.what], 1) << event.what;
        }
        indexes += event.what.starts_with("index ") ? 1 : 0;
    }
    EXPECT_EQ(indexes, static_cast<int>(machine.keys.size()) + 1);
}

// The machine file: every listed key with its type and value, an "about" that says where it
// comes from, and nothing that was not read.
TEST_P(KeysOfShippedMachine, WritesAMachineFileOfWhatItRead) {
    const sim::Machine machine = test::shippedMachine(GetParam());
    const test::ToolRun result = run({"keys", "--json"}, shippedPath());
    ASSERT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    std::string error;
    ASSERT_TRUE(sim::parseMachine(result.standardOutput, error).has_value()) << error;
    const nlohmann::ordered_json file = nlohmann::ordered_json::parse(result.standardOutput);
    EXPECT_EQ(file["about"], "Read by aeridon keys --json (aeridon " AERIDON_VERSION ") from a " +
                                 machine.model.value() +
                                 ": every key its SMC lists, with the type, size and value it "
                                 "reported.");
    EXPECT_EQ(file["model"], machine.model.value());
    std::vector<std::string> fields;
    for (const auto& [field, value] : file.items()) {
        fields.push_back(field);
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"about", "model", "keys"}));
    ASSERT_EQ(file["keys"].size(), machine.keys.size() + 1);
    for (std::size_t i = 0; i < machine.keys.size(); ++i) {
        const nlohmann::ordered_json& key = file["keys"][i];
        EXPECT_EQ(key["key"], machine.keys[i].name);
        EXPECT_EQ(key["type"], machine.keys[i].type);
        // "00 00 96 44": three characters a byte, but for the last.
        EXPECT_EQ((key["value"].get<std::string>().size() + 1) / 3, machine.keys[i].size);
        for (const char* invented : {"write", "refuse_writes", "present", "size", "info", "read"}) {
            EXPECT_FALSE(key.contains(invented)) << key.dump();
        }
    }
    EXPECT_EQ(file["keys"].back(), nlohmann::ordered_json::parse(
                                       R"({"key": "#KEY", "type": "ui32", "value": "00 00 00 )" +
                                       test::hexBytes(std::vector<std::uint8_t>{
                                           static_cast<std::uint8_t>(machine.keys.size() + 1)}) +
                                       R"("})"));
    expectNoWrite();
}

// The round trip: the machine file that keys --json writes, loaded as the simulated Mac, shows
// exactly what the Mac it was read from showed, in status, status --json and keys alike.
TEST_P(KeysOfShippedMachine, ItsMachineFileShowsTheSameMac) {
    const test::ToolRun read = run({"keys", "--json"}, shippedPath());
    ASSERT_EQ(read.status, 0);
    const std::string copy = dir_.file("copy.json");
    test::writeFile(copy, read.standardOutput);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, {"status", "--json"}, {"keys"}, {"keys", "--json"}}) {
        SCOPED_TRACE(args.back());
        const test::ToolRun original = run(args, shippedPath());
        const test::ToolRun again = run(args, copy);
        EXPECT_EQ(again.status, original.status);
        EXPECT_EQ(again.standardOutput, original.standardOutput);
        EXPECT_EQ(again.standardError, original.standardError);
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, KeysOfShippedMachine, testing::ValuesIn(test::shippedMachines()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return test::shippedMachineTestName(info.param);
                         });

// Every way a request can be turned down, as the table says it and the machine file keeps it,
// and a file that keeps them shows the same again.
TEST_F(Keys, SaysHowEachRequestWasTurnedDown) {
    const sim::Machine machine = test::MachineBuilder()
                                     .model("Mac16,1")
                                     .key("FNum", "ui8 ", {0x01})
                                     .key("Kinf", "ui8 ", {0x01})
                                     .refuseInfoWith(132)
                                     .key("Kref", "ui8 ", {0x01})
                                     .info(sim::Answer::refuse)
                                     .key("Kfai", "ui8 ", {0x01})
                                     .info(sim::Answer::fail)
                                     .key("Kred", "fpe2", {0x14, 0x4c})
                                     .refuseReadsWith(0x85)
                                     .key("Krfa", "sp78", {0x2e, 0x40})
                                     .read(sim::Answer::fail)
                                     .key("Fnil", "{nil")
                                     .key("Kbig", "ch8*", std::vector<std::uint8_t>(32, 0x41))
                                     .size(40)
                                     .key("TC0P", "sp78", {0x2e, 0x40})
                                     .key("F0Mn", "fpe2", {0x14, 0x4d})
                                     .key("Tp01", "flt ", test::floatBytes(48.3f))
                                     .build();
    const std::string path = machineFile(machine);
    const test::ToolRun table = run({"keys"}, path);
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.standardError, "");
    EXPECT_EQ(table.standardOutput,
              "Index  Key   Type  Size  Value                                 Decoded\n"
              "    0  FNum  ui8      1  01                                    1\n"
              "    1  Kinf  -        -  key information refused (result 132)\n"
              "    2  Kref  -        -  key information refused (result 134)\n"
              "    3  Kfai  -        -  key information failed\n"
              "    4  Kred  fpe2     2  read refused (result 133)\n"
              "    5  Krfa  sp78     2  read failed\n"
              "    6  Fnil  {nil     0\n"
              "    7  Kbig  ch8*    40  more than 32 bytes\n"
              "    8  TC0P  sp78     2  2e 40                                 46.25\n"
              "    9  F0Mn  fpe2     2  14 4d                                 1299.25\n"
              "   10  Tp01  flt      4  33 33 41 42                           48.3\n"
              "   11  #KEY  ui32     4  00 00 00 0c                           12\n");
    expectNoWrite();

    const test::ToolRun file = run({"keys", "--json"}, path);
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.standardOutput,
              "{\n"
              "  \"about\": \"Read by aeridon keys --json (aeridon " AERIDON_VERSION
              ") from a Mac16,1: every key its SMC lists, with the type, size and value it "
              "reported.\",\n"
              "  \"model\": \"Mac16,1\",\n"
              "  \"keys\": [\n"
              "    {\"key\": \"FNum\", \"type\": \"ui8 \", \"value\": \"01\"},\n"
              "    {\"key\": \"Kinf\", \"info\": 132},\n"
              "    {\"key\": \"Kref\", \"info\": \"refuse\"},\n"
              "    {\"key\": \"Kfai\", \"info\": \"fail\"},\n"
              "    {\"key\": \"Kred\", \"type\": \"fpe2\", \"size\": 2, \"read\": 133},\n"
              "    {\"key\": \"Krfa\", \"type\": \"sp78\", \"size\": 2, \"read\": \"fail\"},\n"
              "    {\"key\": \"Fnil\", \"type\": \"{nil\"},\n"
              "    {\"key\": \"Kbig\", \"type\": \"ch8*\", \"size\": 40},\n"
              "    {\"key\": \"TC0P\", \"type\": \"sp78\", \"value\": \"2e 40\"},\n"
              "    {\"key\": \"F0Mn\", \"type\": \"fpe2\", \"value\": \"14 4d\"},\n"
              "    {\"key\": \"Tp01\", \"type\": \"flt \", \"value\": \"33 33 41 42\"},\n"
              "    {\"key\": \"#KEY\", \"type\": \"ui32\", \"value\": \"00 00 00 0c\"}\n"
              "  ]\n"
              "}\n");
    const std::string copy = dir_.file("copy.json");
    test::writeFile(copy, file.standardOutput);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"keys"}, {"keys", "--json"}, {"status", "--json"}}) {
        SCOPED_TRACE(args.back());
        const test::ToolRun original = run(args, path);
        const test::ToolRun again = run(args, copy);
        EXPECT_EQ(again.status, original.status);
        EXPECT_EQ(again.standardOutput, original.standardOutput);
        EXPECT_EQ(again.standardError, original.standardError);
    }
}

// A Mac whose model cannot be read: the file says so and leaves the model out.
TEST_F(Keys, AModelThatCannotBeReadIsLeftOut) {
    const test::ToolRun result =
        run({"keys", "--json"}, machineFile(test::MachineBuilder().noModel().fanCount(1).build()));
    EXPECT_EQ(result.status, 0);
    const json file = json::parse(result.standardOutput);
    EXPECT_FALSE(file.contains("model"));
    EXPECT_EQ(file["about"], "Read by aeridon keys --json (aeridon " AERIDON_VERSION
                             ") from a Mac whose model could not be read: every key its SMC "
                             "lists, with the type, size and value it reported.");
}

struct StopCase {
    const char* name;
    sim::Machine machine;
    std::vector<std::string> listed; // the keys shown, in order
    std::string message;
    std::string aboutEnd; // what "about" says after its first sentence
};

class KeysStopped : public Keys, public testing::WithParamInterface<StopCase> {};

// A listing that the SMC stops, or cannot count, ends with the keys found so far, on standard
// output as ever, then the message and status 1.
TEST_P(KeysStopped, ShowsTheKeysFoundSoFarAndFails) {
    const StopCase& c = GetParam();
    const std::string path = machineFile(c.machine);
    const test::ToolRun table = run({"keys"}, path);
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.standardError, c.message + "\n");
    const std::vector<std::string> lines = linesOf(table.standardOutput);
    ASSERT_EQ(lines.size(), c.listed.size() + 1);
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
        EXPECT_EQ(wordsOf(lines[i + 1])[1], c.listed[i]);
    }
    expectNoWrite();

    const test::ToolRun file = run({"keys", "--json"}, path);
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.standardError, c.message + "\n");
    std::string error;
    ASSERT_TRUE(sim::parseMachine(file.standardOutput, error).has_value()) << error;
    const json parsed = json::parse(file.standardOutput);
    EXPECT_EQ(parsed["keys"].size(), c.listed.size());
    EXPECT_TRUE(parsed["about"].get<std::string>().ends_with(
        " with the type, size and value it reported." + c.aboutEnd))
        << parsed["about"];
}

INSTANTIATE_TEST_SUITE_P(
    Listings, KeysStopped,
    testing::Values(
        StopCase{"IndexRefused",
                 test::MachineBuilder().fanCount(1).index(sim::Answer::refuse).build(),
                 {},
                 "aeridon: the SMC stopped listing keys at index 0",
                 " The SMC stopped listing keys at index 0 of 2."},
        StopCase{"IndexFails",
                 test::MachineBuilder().fanCount(1).index(sim::Answer::fail).build(),
                 {},
                 "aeridon: the SMC stopped listing keys at index 0",
                 " The SMC stopped listing keys at index 0 of 2."},
        StopCase{"CountBeyondTheList",
                 test::MachineBuilder().fanCount(1).unlockSwitch().keyCount(9).build(),
                 {"FNum", "Ftst", "#KEY"},
                 "aeridon: the SMC stopped listing keys at index 3",
                 " The SMC stopped listing keys at index 3 of 9."},
        StopCase{"NoCount",
                 test::MachineBuilder().fanCount(1).keyCount(2).read(sim::Answer::refuse).build(),
                 {},
                 "aeridon: the SMC reports no key count",
                 " The SMC reports no key count, so no key could be listed."}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

} // namespace
} // namespace aeridon
