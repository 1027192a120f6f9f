// The state file that carries a simulated machine's values from one run to the next.
#include "driver_client.h"
#include "sim/simulator.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint32_t settleMs = 1000;
constexpr std::uint32_t settleUs = settleMs * 1000;
const std::uint8_t newTarget[] = {0x00, 0x00, 0x48, 0x44};

sim::Machine stateMachine() {
    return test::MachineBuilder()
        .unlockSwitch()
        .key("F0Md", "ui8 ", {0x02})
        .key("F0Tg", "flt ", test::floatBytes(1200)) // 00 00 96 44
        .key("Fbad", "ui8 ", {0x00})
        .write(sim::Answer::refuse)
        .thermalManager(settleMs, 3)
        .build();
}

// Options with the state file at `path` whose problem lines land in `reported`.
sim::Options withState(const std::string& path, std::vector<std::string>& reported) {
    sim::Options options;
    options.statePath = path;
    options.report = [&reported](const std::string& line) { reported.push_back(line); };
    return options;
}

std::optional<test::Bytes> readAfterStart(const std::string& statePath, const char* key) {
    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(statePath, reported));
    EXPECT_EQ(reported, std::vector<std::string>{});
    test::DriverClient client(simulator);
    if (!client.isOpen()) {
        return std::nullopt;
    }
    return client.read(key);
}

TEST(SimStateFile, AcceptedWritesAreSavedAndAppliedOnTheNextStart) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    {
        std::vector<std::string> reported;
        sim::Simulator simulator(stateMachine(), withState(path, reported));
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        ASSERT_TRUE(client.writeByte("Ftst", 1));
        simulator.pause(settleUs); // the thermal manager lets go of the target
        ASSERT_TRUE(client.write("F0Tg", newTarget));
        // A missing state is no problem.
        EXPECT_EQ(reported, std::vector<std::string>{});
        EXPECT_EQ(simulator.problems(), std::vector<std::string>{});
    }
    const auto saved = nlohmann::json::parse(test::readFile(path));
    EXPECT_EQ(saved["keys"]["F0Tg"], "00 00 48 44");
    EXPECT_EQ(saved["keys"]["Ftst"], "01");

    EXPECT_EQ(readAfterStart(path, "F0Tg"), (test::Bytes{0x00, 0x00, 0x48, 0x44}));
}

TEST(SimStateFile, RefusedWriteSavesNothing) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    const std::uint8_t one[] = {0x01};
    EXPECT_FALSE(client.write("Fbad", one));
    EXPECT_FALSE(client.write("F0Md", one)); // held by the thermal manager
    EXPECT_FALSE(std::filesystem::exists(path));
}

// An earlier run's unlock counts as a finished hand-over: the fans are free from the start and
// the mode keys read what the state holds.
TEST(SimStateFile, StateWithTheUnlockKeySetStartsHandedOver) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::writeFile(path, R"({"keys": {"Ftst": "01", "F0Md": "01"}})");

    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));

    EXPECT_FALSE(simulator.fansHeld());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(client.read("F0Md"), test::Bytes{0x01});
}

TEST(SimStateFile, KeysTheStateLeavesOutKeepTheMachineValues) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::writeFile(path, R"({"keys": {"F0Tg": "00 00 48 44"}})");
    EXPECT_EQ(readAfterStart(path, "F0Tg"), (test::Bytes{0x00, 0x00, 0x48, 0x44}));
    EXPECT_EQ(readAfterStart(path, "Ftst"), test::Bytes{0x00});
}

struct BadState {
    const char* name;
    const char* text; // null: the state path is a directory
    const char* reason;
};

class SimBadStateFile : public testing::TestWithParam<BadState> {};

TEST_P(SimBadStateFile, GivesOneLineAndNoService) {
    test::TempDir dir;
    std::string path = dir.file("state.json");
    if (GetParam().text == nullptr) {
        std::filesystem::create_directory(path);
    } else {
        test::writeFile(path, GetParam().text);
    }

    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));

    const std::vector<std::string> expected{"aeridon: simulated state " + path + ": " +
                                            GetParam().reason};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator.problems(), expected);
    EXPECT_EQ(simulator.machine(), nullptr);
    EXPECT_FALSE(test::DriverClient(simulator).isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    States, SimBadStateFile,
    testing::Values(
        BadState{"Empty", "", "not valid JSON (at byte 1)"},
        BadState{"Truncated", R"({"keys": {"Ftst": "01")", "not valid JSON (at byte 23)"},
        BadState{"NotAnObject", "[]", "must be an object with one field, keys, an object"},
        BadState{"KeysNotAnObject", R"({"keys": ["Ftst"]})",
                 "must be an object with one field, keys, an object"},
        BadState{"ExtraField", R"({"keys": {}, "clock": 5})",
                 "must be an object with one field, keys, an object"},
        BadState{"UnknownKey", R"({"keys": {"F9Md": "01"}})",
                 "keys.F9Md: the machine has no such key"},
        BadState{"ValueNotHex", R"({"keys": {"Ftst": "0x01"}})",
                 "keys.Ftst: must be 0 to 32 hex bytes"},
        BadState{"ValueNotText", R"({"keys": {"Ftst": 1}})",
                 "keys.Ftst: must be 0 to 32 hex bytes"},
        BadState{
            "ValueTooLong",
            R"({"keys": {"F0Tg": "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20"}})",
            "keys.F0Tg: must be 0 to 32 hex bytes"},
        BadState{"Directory", nullptr, "Is a directory"}),
    [](const testing::TestParamInfo<BadState>& info) { return info.param.name; });

// A state that cannot be saved is reported once, however many writes follow.
TEST(SimStateFile, SaveFailureIsReportedOnce) {
    test::TempDir dir;
    const std::string path = dir.file("missing-dir/state.json");
    std::vector<std::string> reported;
    sim::Simulator simulator(stateMachine(), withState(path, reported));
    EXPECT_EQ(reported, std::vector<std::string>{}); // nothing to load is no problem
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_TRUE(client.write("F0Tg", newTarget));
    EXPECT_TRUE(client.writeByte("Ftst", 1));

    const std::vector<std::string> expected{"aeridon: simulated state " + path +
                                            ": No such file or directory"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator.problems(), expected);
}

// Without a report callback the lines are still kept.
TEST(SimStateFile, ProblemsAreKeptWithoutAReportCallback) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::writeFile(path, "[]");
    sim::Options options;
    options.statePath = path;
    sim::Simulator simulator(stateMachine(), options);
    EXPECT_EQ(simulator.problems(),
              std::vector<std::string>{"aeridon: simulated state " + path +
                                       ": must be an object with one field, keys, an object"});
    EXPECT_EQ(simulator.machine(), nullptr);
}

} // namespace
} // namespace aeridon
