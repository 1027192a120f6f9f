// How the simulated SMC counts and lists its keys: "#KEY", the key-by-index request, the
// machine option that breaks the listing, the shipped machines' keys and temperature sensors,
// and the 2,000-key machine that bench/make-machine-2000 writes.
#include "driver_client.h"
#include "sim/machine.h"
#include "sim/simulator.h"
#include "sim/state_file.h"
#include "sim/wire_block.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/shipped_machines.h"
#include "support/simulated_mac.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint8_t keyNotFound = 132;
constexpr std::uint8_t refused = 134;
constexpr std::uint8_t badSize = 135;
constexpr std::uint8_t readCommand = static_cast<std::uint8_t>(sim::WireCommand::read);
constexpr std::uint8_t writeCommand = static_cast<std::uint8_t>(sim::WireCommand::write);

sim::Machine threeKeys() {
    return test::MachineBuilder()
        .model("Mac15,10")
        .fanCount(1)
        .key("F0Ac", "flt ", test::floatBytes(1200))
        .key("TC0P", "sp78", {0x29, 0xc0})
        .build();
}

// A count as "#KEY" holds it: four bytes, big-endian.
test::Bytes countBytes(std::uint32_t count) {
    return {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

// The whole reply block that names `name` and nothing else: the key's four characters at offset
// 0, little-endian, the first one most significant; every other byte zero.
std::string replyNaming(const std::string& name) {
    test::Bytes block(sim::wireBlockSize, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        block[3 - i] = static_cast<std::uint8_t>(name[i]);
    }
    return test::hexBytes(block);
}

// The name the SMC gives for each index from 0 until the first request it does not answer with
// success.
std::vector<std::string> listKeys(test::DriverClient& client) {
    std::vector<std::string> names;
    for (std::uint32_t index = 0;; ++index) {
        const test::DriverClient::Response response = client.sendIndex(index);
        if (!response.ok()) {
            return names;
        }
        names.push_back(sim::unpackName(response.reply.key()));
    }
}

std::vector<std::string> namesOf(const sim::Machine& machine) {
    std::vector<std::string> names;
    for (const sim::SimKey& key : machine.keys) {
        names.push_back(key.name);
    }
    return names;
}

// --- #KEY ---

// The firmware's own count: the file's keys and itself, whatever keys the SMC knows just now.
TEST(SimKeyCount, FirmwareCountsTheFileKeysAndItself) {
    struct Case {
        const char* name;
        sim::Machine machine;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"no keys", test::MachineBuilder().build(), 1},
        {"three keys", threeKeys(), 4},
        {"keys known only while locked or unlocked",
         test::MachineBuilder()
             .unlockSwitch()
             .key("F0md", "ui8 ", {0x00})
             .present(sim::Presence::locked)
             .key("F0Md", "ui8 ", {0x00})
             .present(sim::Presence::unlocked)
             .thermalManager(0)
             .build(),
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(c.machine);
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        const auto info = client.info("#KEY");
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->size, 4u);
        EXPECT_EQ(info->type, "ui32");
        EXPECT_EQ(client.read("#KEY"), countBytes(c.count));
        if (c.machine.thermalManager) {
            ASSERT_TRUE(client.writeByte("Ftst", 1));
            EXPECT_EQ(client.read("#KEY"), countBytes(c.count));
        }
    }
}

TEST(SimKeyCount, FirmwareCountRefusesWritesAndReadsOfAnotherSize) {
    sim::Simulator simulator(threeKeys());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());

    const test::DriverClient::Response write = client.send(writeCommand, "#KEY", 4, countBytes(9));
    EXPECT_EQ(write.kr, 0);
    EXPECT_EQ(write.reply.result(), refused);
    EXPECT_EQ(client.read("#KEY"), countBytes(4));

    for (const std::uint32_t size : {0u, 2u, 8u}) {
        SCOPED_TRACE(size);
        const test::DriverClient::Response read = client.send(readCommand, "#KEY", size);
        EXPECT_EQ(read.kr, 0);
        EXPECT_EQ(read.reply.result(), badSize);
    }
}

// The firmware's count is not part of the machine: not in its keys, its machine file, its
// state file or the fingerprint that names the machine there.
TEST(SimKeyCount, FirmwareCountIsNoKeyOfTheMachine) {
    test::TempDir dir;
    sim::Options options;
    options.statePath = dir.file("state.json");
    const sim::Machine machine = threeKeys();
    sim::Simulator simulator(machine, options);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    ASSERT_TRUE(client.read("#KEY").has_value());
    ASSERT_TRUE(client.writeByte("FNum", 2)); // saves the state

    EXPECT_EQ(simulator.machine()->findKey("#KEY"), nullptr);
    EXPECT_EQ(namesOf(*simulator.machine()), namesOf(machine));
    EXPECT_EQ(sim::formatMachine(*simulator.machine()).find("#KEY"), std::string::npos);
    const auto state = nlohmann::json::parse(test::readFile(options.statePath));
    EXPECT_EQ(state["machine"]["keys"], sim::machineFingerprint(machine));
    std::set<std::string> saved;
    for (const auto& [name, value] : state["keys"].items()) {
        saved.insert(name);
    }
    EXPECT_EQ(saved, (std::set<std::string>{"FNum", "F0Ac", "TC0P"}));
}

// A machine file that gives "#KEY" gets that key, answered like any other and believed by no
// one: the listing holds the file's keys only, whatever the count claims.
TEST(SimKeyCount, KeyFromTheFileAnswersAsAnyOther) {
    sim::Simulator simulator(test::MachineBuilder()
                                 .fanCount(1)
                                 .keyCount(5000)
                                 .key("TC0P", "sp78", {0x29, 0xc0})
                                 .build());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(client.read("#KEY"), (test::Bytes{0x00, 0x00, 0x13, 0x88}));
    EXPECT_EQ(listKeys(client), (std::vector<std::string>{"FNum", "#KEY", "TC0P"}));
    EXPECT_EQ(test::lastReply(simulator).result(), keyNotFound);
    // Writable as the file leaves it, and saved with the machine.
    EXPECT_TRUE(client.write("#KEY", countBytes(3)));
    EXPECT_EQ(client.read("#KEY"), countBytes(3));
    EXPECT_NE(simulator.machine()->findKey("#KEY"), nullptr);
}

// The key policies of the file's own "#KEY" break the count for the tool's failure tests.
TEST(SimKeyCount, KeyFromTheFileFollowsItsPolicies) {
    struct Case {
        const char* name;
        sim::Answer info;
        sim::Answer read;
        bool infoAnswered;
        std::uint8_t readResult; // when the call does not fail
        bool readFails;
    };
    const Case cases[] = {
        {"read refused", sim::Answer::ok, sim::Answer::refuse, true, refused, false},
        {"read fails", sim::Answer::ok, sim::Answer::fail, true, 0, true},
        {"info refused", sim::Answer::refuse, sim::Answer::ok, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(
            test::MachineBuilder().fanCount(1).keyCount(2).info(c.info).read(c.read).build());
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(client.info("#KEY").has_value(), c.infoAnswered);
        const test::DriverClient::Response read = client.send(readCommand, "#KEY", 4);
        if (c.readFails) {
            EXPECT_EQ(read.kr, sim::simCallFailed);
        } else {
            EXPECT_EQ(read.kr, 0);
            EXPECT_EQ(read.reply.result(), c.readResult);
        }
        EXPECT_EQ(listKeys(client), (std::vector<std::string>{"FNum", "#KEY"}));
    }
}

// --- the key-by-index request ---

TEST(SimKeyByIndex, ListsTheFileKeysInOrderThenTheCount) {
    sim::Simulator simulator(threeKeys());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    const std::vector<std::string> expected = {"FNum", "F0Ac", "TC0P", "#KEY"};
    for (std::uint32_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        const test::DriverClient::Response response = client.sendIndex(index);
        EXPECT_EQ(response.kr, 0);
        EXPECT_EQ(test::hexBytes(response.reply.bytes()), replyNaming(expected[index]));
    }
    for (const std::uint32_t index : {4u, 5u, 0x10000u, 0xffffffffu}) {
        SCOPED_TRACE(index);
        const test::DriverClient::Response response = client.sendIndex(index);
        EXPECT_EQ(response.kr, 0);
        EXPECT_EQ(response.reply.result(), keyNotFound);
        EXPECT_EQ(response.reply.key(), 0u);
    }
}

// The index is the four bytes at offset 44, little-endian; the key, size and value fields of
// the request play no part.
TEST(SimKeyByIndex, TakesTheIndexFromTheFourBytesAt44) {
    test::MachineBuilder builder;
    for (int i = 0; i < 300; ++i) {
        const std::string digits = std::to_string(1000 + i).substr(1);
        builder.key("K" + digits, "ui8 ", {static_cast<std::uint8_t>(i)});
    }
    sim::Simulator simulator(builder.build());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    struct Case {
        std::array<std::uint8_t, 4> bytes;
        std::string name; // empty: no key there
    };
    const Case cases[] = {
        {{0x02, 0x01, 0x00, 0x00}, "K258"}, {{0x2b, 0x01, 0x00, 0x00}, "K299"},
        {{0x2c, 0x01, 0x00, 0x00}, "#KEY"}, {{0x07, 0x00, 0x00, 0x00}, "K007"},
        {{0x07, 0x00, 0x00, 0x01}, ""},     {{0x00, 0x00, 0x01, 0x00}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::hexBytes(c.bytes));
        std::array<std::uint8_t, sim::wireBlockSize> request{};
        std::memset(request.data(), 0x5a, 32); // key, dataSize and what lies between
        request[42] = 8;
        std::copy(c.bytes.begin(), c.bytes.end(), request.begin() + 44);
        std::memset(request.data() + 48, 0xa5, 32);
        std::array<std::uint8_t, sim::wireBlockSize> reply{};
        std::size_t replySize = reply.size();
        ASSERT_EQ(simulator.callStructMethod(client.connection(), sim::wireExchangeSelector,
                                             request.data(), request.size(), reply.data(),
                                             &replySize),
                  0);
        if (c.name.empty()) {
            EXPECT_EQ(sim::WireBlock(reply).result(), keyNotFound);
        } else {
            EXPECT_EQ(test::hexBytes(reply), replyNaming(c.name));
        }
    }
}

// The listing is the firmware's table: it holds keys the SMC does not know at the moment,
// which key information then does not find.
TEST(SimKeyByIndex, ListsEveryKeyWhateverItsPresence) {
    sim::Simulator simulator(test::MachineBuilder()
                                 .unlockSwitch()
                                 .key("F0md", "ui8 ", {0x00})
                                 .present(sim::Presence::locked)
                                 .key("F0Md", "ui8 ", {0x00})
                                 .present(sim::Presence::unlocked)
                                 .thermalManager(0)
                                 .build());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    const std::vector<std::string> all = {"Ftst", "F0md", "F0Md", "#KEY"};
    EXPECT_EQ(listKeys(client), all);
    EXPECT_FALSE(client.info("F0Md"));
    EXPECT_EQ(test::lastReply(simulator).result(), keyNotFound);

    ASSERT_TRUE(client.writeByte("Ftst", 1));
    EXPECT_EQ(listKeys(client), all);
    EXPECT_FALSE(client.info("F0md"));
    EXPECT_EQ(test::lastReply(simulator).result(), keyNotFound);
}

// A key-by-index request names no key, even when its key field happens to: it does not count
// among the requests whose answers absent_calls chooses.
TEST(SimKeyByIndex, IsNoRequestNamingAKey) {
    sim::Simulator simulator(test::MachineBuilder()
                                 .key("Good", "ui8 ", {0x05})
                                 .absentCalls({1})
                                 .key("Next", "ui8 ", {0x06})
                                 .build());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(sim::unpackName(client.sendIndex(1, "Good").reply.key()), "Next");
    EXPECT_EQ(sim::unpackName(client.sendIndex(0, "Good").reply.key()), "Good");
    EXPECT_FALSE(client.info("Good")); // the first request naming it
    EXPECT_EQ(test::lastReply(simulator).result(), keyNotFound);
    EXPECT_TRUE(client.info("Good"));
}

// The machine's `index` option breaks every key-by-index request, and nothing else.
TEST(SimKeyByIndex, MachineOptionRefusesOrFailsEveryRequest) {
    for (const sim::Answer answer : {sim::Answer::refuse, sim::Answer::fail}) {
        SCOPED_TRACE(answer == sim::Answer::refuse ? "refuse" : "fail");
        sim::Machine machine = threeKeys();
        machine.index = answer;
        sim::Simulator simulator(machine);
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());
        for (const std::uint32_t index : {0u, 3u, 4u, 0xffffffffu}) {
            SCOPED_TRACE(index);
            const test::DriverClient::Response response = client.sendIndex(index);
            if (answer == sim::Answer::fail) {
                EXPECT_EQ(response.kr, sim::simCallFailed);
                // The reply is left as the caller gave it.
                EXPECT_EQ(test::hexBytes(response.reply.bytes()),
                          test::hexBytes(test::Bytes(sim::wireBlockSize, 0)));
            } else {
                EXPECT_EQ(response.kr, 0);
                EXPECT_EQ(response.reply.result(), refused);
                EXPECT_EQ(response.reply.key(), 0u);
            }
        }
        EXPECT_EQ(client.read("#KEY"), countBytes(4));
        EXPECT_EQ(client.read("TC0P"), (test::Bytes{0x29, 0xc0}));
    }
}

TEST(SimKeyByIndex, IsTracedAsIndex) {
    sim::Simulator simulator(threeKeys());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    client.sendIndex(3);
    client.sendIndex(4294967295u, "FNum");
    client.read("#KEY");
    EXPECT_EQ(test::smcOperations(simulator),
              (std::vector<std::string>{"index 3", "index 4294967295", "info #KEY", "read #KEY"}));
}

// --- the shipped machines ---

class SimShippedMachineKeys : public testing::TestWithParam<std::string> {
  protected:
    sim::Machine load() {
        std::string error;
        const std::optional<sim::Machine> machine = sim::parseMachine(
            test::readFile(test::sourcePath("sim/machines/" + GetParam())), error);
        EXPECT_TRUE(machine.has_value()) << error;
        return machine.value_or(sim::Machine{});
    }
};

TEST_P(SimShippedMachineKeys, AreCountedAndListedInFileOrder) {
    const sim::Machine machine = load();
    ASSERT_FALSE(machine.keys.empty());
    ASSERT_EQ(machine.findKey("#KEY"), nullptr);
    sim::Simulator simulator(machine);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(client.read("#KEY"), countBytes(static_cast<std::uint32_t>(machine.keys.size() + 1)));
    std::vector<std::string> expected = namesOf(machine);
    expected.push_back("#KEY");
    EXPECT_EQ(listKeys(client), expected);
}

// A temperature as its key holds it, in degrees: "flt " a little-endian float, "sp78" signed
// 8.8 fixed point, big-endian.
double celsius(const sim::SimKey& key) {
    if (key.type == "sp78") {
        return static_cast<std::int16_t>(key.value[0] << 8 | key.value[1]) / 256.0;
    }
    return test::floatFrom(std::span(key.value.data(), 4));
}

// Each family reports its own kind of sensors: Intel Macs "sp78", Apple Silicon "flt ", a few
// of them, at idle temperatures, or at -127 degrees for a sensor that is not connected.
TEST_P(SimShippedMachineKeys, HaveTheTemperatureSensorsOfTheirFamily) {
    const sim::Machine machine = load();
    const std::string sensorType = GetParam().starts_with("intel-") ? "sp78" : "flt ";
    const std::size_t sensorSize = sensorType == "sp78" ? 2 : 4;
    int sensors = 0;
    for (const sim::SimKey& key : machine.keys) {
        if (!key.name.starts_with("T")) {
            continue;
        }
        SCOPED_TRACE(key.name);
        if (key.type != "flt " && key.type != "sp78") {
            EXPECT_TRUE(key.type == "ui8 " || key.type == "flag") << key.type;
            continue;
        }
        ++sensors;
        EXPECT_EQ(key.type, sensorType);
        EXPECT_EQ(key.size, sensorSize);
        const double degrees = celsius(key);
        EXPECT_TRUE(degrees == -127 || (degrees >= 25 && degrees <= 55)) << degrees;
    }
    EXPECT_GE(sensors, 5);
    EXPECT_LE(sensors, 12);
}

INSTANTIATE_TEST_SUITE_P(Machines, SimShippedMachineKeys,
                         testing::ValuesIn(test::shippedMachines()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return test::shippedMachineTestName(info.param);
                         });

// The status command's filtering needs them: between them the machines hold keys that begin
// with T but are no temperature, and sensors that read -127 degrees.
TEST(SimShippedMachines, HoldOtherKeysBeginningWithTAndDisconnectedSensors) {
    std::set<std::string> otherTypes;
    int disconnected = 0;
    for (const std::string& file : test::shippedMachines()) {
        std::string error;
        const auto machine =
            sim::parseMachine(test::readFile(test::sourcePath("sim/machines/" + file)), error);
        ASSERT_TRUE(machine.has_value()) << file << ": " << error;
        for (const sim::SimKey& key : machine->keys) {
            if (!key.name.starts_with("T")) {
                continue;
            }
            if (key.type != "flt " && key.type != "sp78") {
                otherTypes.insert(key.type);
            } else if (celsius(key) == -127) {
                ++disconnected;
            }
        }
    }
    EXPECT_EQ(otherTypes, (std::set<std::string>{"ui8 ", "flag"}));
    EXPECT_GE(disconnected, 2);
}

// --- the benchmark's machine ---

// bench/make-machine-2000 writes the M3 with exactly 2,000 keys, "#KEY" among them, the same
// text every time.
TEST(SimBenchMachine, IsTheM3WithTwoThousandKeys) {
    test::TempDir dir;
    const std::string script = test::sourcePath("bench/make-machine-2000");
    for (const char* name : {"first.json", "second.json"}) {
        const std::string command = "python3 '" + script + "' '" + dir.file(name) + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const std::string text = test::readFile(dir.file("first.json"));
    EXPECT_EQ(test::readFile(dir.file("second.json")), text);

    std::string error;
    const std::optional<sim::Machine> machine = sim::parseMachine(text, error);
    ASSERT_TRUE(machine.has_value()) << error;
    const std::optional<sim::Machine> m3 =
        sim::parseMachine(test::readFile(test::sourcePath("sim/machines/m3.json")), error);
    ASSERT_TRUE(m3.has_value()) << error;
    ASSERT_EQ(machine->keys.size(), 2000u);
    EXPECT_EQ(machine->model, m3->model);
    ASSERT_TRUE(machine->thermalManager.has_value());
    EXPECT_EQ(machine->thermalManager->settleMs, m3->thermalManager->settleMs);
    EXPECT_EQ(machine->thermalManager->systemMode, m3->thermalManager->systemMode);
    // The M3's keys as they are, and no other key that the simulated fans would heed.
    for (const sim::SimKey& key : m3->keys) {
        SCOPED_TRACE(key.name);
        const sim::SimKey* same = machine->findKey(key.name);
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(same->type, key.type);
        EXPECT_EQ(test::hexBytes(same->value), test::hexBytes(key.value));
    }
    int sensors = 0;
    for (const sim::SimKey& key : machine->keys) {
        if (key.name.starts_with("F")) {
            EXPECT_NE(m3->findKey(key.name), nullptr) << key.name;
        }
        sensors += key.name.starts_with("T") && key.type == "flt " ? 1 : 0;
    }
    EXPECT_GE(sensors, 100);
    EXPECT_LE(sensors, 215);

    sim::Simulator simulator(*machine);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(client.read("#KEY"), countBytes(2000));
    EXPECT_EQ(listKeys(client), namesOf(*machine));
}

} // namespace
} // namespace aeridon
