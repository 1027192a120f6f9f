// The state file that carries a simulated machine's values from one run to the next.
#include "sim/simulator.h"
#include "smc/smc.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace aeridon {
namespace {

constexpr const char* stateMachine = R"({"keys": [
    {"key": "Ftst", "type": "ui8 ", "value": "00"},
    {"key": "F0Md", "type": "ui8 ", "value": "02"},
    {"key": "F0Tg", "type": "flt ", "value": "00 00 96 44"},
    {"key": "Fbad", "type": "ui8 ", "value": "00", "write": "refuse"}
  ],
  "thermal_manager": {"unlock_key": "Ftst", "settle_ms": 1000, "system_mode": 3}})";

constexpr std::uint32_t settleUs = 1'000'000; // settle_ms above, in microseconds
const std::uint8_t newTarget[] = {0x00, 0x00, 0x48, 0x44};

sim::Options withState(const std::string& path) {
    sim::Options options;
    options.statePath = path;
    return options;
}

std::optional<ByteBuffer> readAfterInstall(const std::string& statePath, const char* key) {
    test::installMachine(stateMachine, withState(statePath));
    SMC smc;
    if (!smc.open()) {
        return std::nullopt;
    }
    return smc.readKey(key);
}

TEST(SimStateFile, AcceptedWritesAreSavedAndAppliedOnTheNextInstall) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    {
        testing::internal::CaptureStderr();
        sim::Simulator& simulator = test::installMachine(stateMachine, withState(path));
        SMC smc;
        ASSERT_TRUE(smc.open());
        ASSERT_TRUE(smc.writeUInt8("Ftst", 1));
        simulator.pause(settleUs); // the thermal manager lets go of the target
        ASSERT_TRUE(smc.writeKey("F0Tg", newTarget));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // a missing state is no error
    }
    const auto saved = nlohmann::json::parse(test::readFile(path));
    EXPECT_EQ(saved["keys"]["F0Tg"], "00 00 48 44");
    EXPECT_EQ(saved["keys"]["Ftst"], "01");

    EXPECT_EQ(readAfterInstall(path, "F0Tg"), (ByteBuffer{0x00, 0x00, 0x48, 0x44}));
}

TEST(SimStateFile, RefusedWriteSavesNothing) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::installMachine(stateMachine, withState(path));
    SMC smc;
    ASSERT_TRUE(smc.open());
    const std::uint8_t one[] = {0x01};
    EXPECT_FALSE(smc.writeKey("Fbad", one));
    EXPECT_FALSE(smc.writeKey("F0Md", one)); // held by the thermal manager
    EXPECT_FALSE(std::filesystem::exists(path));
}

// An earlier run's unlock counts as a finished hand-over: the fans are free from the start and
// the mode keys read what the state holds.
TEST(SimStateFile, StateWithTheUnlockKeySetStartsHandedOver) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::writeFile(path, R"({"keys": {"Ftst": "01", "F0Md": "01"}})");

    sim::Simulator& simulator = test::installMachine(stateMachine, withState(path));

    EXPECT_FALSE(simulator.fansHeld());
    SMC smc;
    ASSERT_TRUE(smc.open());
    EXPECT_EQ(smc.readKey("F0Md"), ByteBuffer{0x01});
}

TEST(SimStateFile, KeysTheStateLeavesOutKeepTheMachineValues) {
    test::TempDir dir;
    const std::string path = dir.file("state.json");
    test::writeFile(path, R"({"keys": {"F0Tg": "00 00 48 44"}})");
    EXPECT_EQ(readAfterInstall(path, "F0Tg"), (ByteBuffer{0x00, 0x00, 0x48, 0x44}));
    EXPECT_EQ(readAfterInstall(path, "Ftst"), ByteBuffer{0x00});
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

    testing::internal::CaptureStderr();
    sim::Simulator& simulator = test::installMachine(stateMachine, withState(path));
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(errors, "aeridon: simulated state " + path + ": " + GetParam().reason + "\n");
    EXPECT_EQ(simulator.machine(), nullptr);
    SMC smc;
    EXPECT_FALSE(smc.open());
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
    testing::internal::CaptureStderr();
    test::installMachine(stateMachine, withState(path));
    SMC smc;
    ASSERT_TRUE(smc.open());
    EXPECT_TRUE(smc.writeKey("F0Tg", newTarget));
    EXPECT_TRUE(smc.writeUInt8("Ftst", 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "aeridon: simulated state " + path + ": No such file or directory\n");
}

} // namespace
} // namespace aeridon
