// What status reads: the fans, the sensors of the key list and the hottest of each group; what
// it does when enumeration or a value fails; and what it costs in exchanges.
#include "fans/status.h"

#include "fan_fixture.h"
#include "support/bytes.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace aeridon {
namespace {

using test::FanSession;
using test::floatBytes;
using test::MachineBuilder;

test::Bytes sp78(double celsius) {
    const auto raw = static_cast<std::int16_t>(celsius * 256);
    return {static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) >> 8),
            static_cast<std::uint8_t>(raw)};
}

// One float fan in manual mode at 1500 RPM, and a mix of keys that begin with T.
MachineBuilder sensorMachine() {
    return MachineBuilder()
        .fanCount(1)
        .fan(0, {.minimum = 1200, .maximum = 5000, .idle = 1500})
        .key("Tp09", "flt ", floatBytes(48.25f))
        .key("Tp01", "flt ", floatBytes(51.5f))
        .key("Tg05", "flt ", floatBytes(40))
        .key("TC0P", "sp78", sp78(44.5))
        .key("TG0P", "sp78", sp78(60.25))
        .key("TB0T", "flt ", floatBytes(30))
        .key("Ts0X", "flt ", floatBytes(-127)) // a sensor that is not there
        .key("TZ00", "ui8 ", {0x2a})           // begins with T, but no temperature
        .key("Fzzz", "flt ", floatBytes(99));  // a temperature's type, but no T
}

std::vector<std::string> keysOf(const Status& status) {
    std::vector<std::string> keys;
    for (const SensorReading& sensor : status.sensors) {
        keys.push_back(sensor.key);
    }
    return keys;
}

TEST(Status, ListsTheTemperaturesOfTheKeyListByKeyAndGroupsThem) {
    FanSession session(sensorMachine().build());
    const Status status = readStatus(session.smc(), "Mac16,1", FanWriteStrategy::direct);
    EXPECT_EQ(keysOf(status),
              (std::vector<std::string>{"TB0T", "TC0P", "TG0P", "Tg05", "Tp01", "Tp09"}));
    std::map<std::string, SensorGroup> groups;
    for (const SensorReading& sensor : status.sensors) {
        groups[sensor.key] = sensor.group;
    }
    EXPECT_EQ(groups["TC0P"], SensorGroup::cpu);
    EXPECT_EQ(groups["TG0P"], SensorGroup::gpu);
    EXPECT_EQ(groups["Tp09"], SensorGroup::cpu);
    EXPECT_EQ(groups["Tg05"], SensorGroup::gpu);
    EXPECT_EQ(groups["TB0T"], SensorGroup::battery);
    ASSERT_TRUE(status.hottestCpu && status.hottestGpu);
    EXPECT_EQ(status.hottestCpu->key, "Tp01");
    EXPECT_DOUBLE_EQ(status.hottestCpu->celsius, 51.5);
    EXPECT_EQ(status.hottestGpu->key, "TG0P");
    EXPECT_DOUBLE_EQ(status.hottestGpu->celsius, 60.25);
    ASSERT_EQ(status.fans.size(), 1U);
    EXPECT_EQ(status.fans[0].actualRPM, 1500);
    EXPECT_EQ(status.fans[0].minimumRPM, 1200);
    EXPECT_EQ(status.fans[0].maximumRPM, 5000);
    EXPECT_EQ(status.fans[0].mode, FanMode::automatic);
    EXPECT_EQ(status.fans[0].modeKey, "F0md");
    EXPECT_EQ(status.fans[0].targetKey, "F0tg");
}

// Groups and labels by the key alone, from the catalogue; a temperature needs a temperature type
// and a key the catalogue does not know as something else.
TEST(Status, GroupsAndLabelsByTheCatalogue) {
    struct Case {
        const char* key;
        const char* type;
        SensorGroup group;
        const char* label;
        bool temperature;
    };
    const Case cases[] = {
        {"TCMz", "flt ", SensorGroup::cpu, "CPU die maximum", true},
        {"TCMb", "flt ", SensorGroup::cpu, "CPU die average", true},
        {"Tc05", "flt ", SensorGroup::cpu, "CPU die", true},
        {"TC10", "flt ", SensorGroup::cpu, "CPU", true},
        {"TC0D", "flt ", SensorGroup::cpu, "CPU die", true},
        {"TC3C", "sp78", SensorGroup::cpu, "CPU core", true},
        {"TCGC", "sp78", SensorGroup::gpu, "GPU PECI", true},
        {"TCGc", "sp78", SensorGroup::gpu, "GPU PECI", true},
        {"TG0B", "flt ", SensorGroup::gpu, "GPU", true},
        {"TG0H", "ioft", SensorGroup::gpu, "GPU", true},
        {"Tg0j", "flt ", SensorGroup::gpu, "GPU", true},
        {"TB1T", "flt ", SensorGroup::battery, "battery", true},
        {"Tm0p", "flt ", SensorGroup::memory, "memory", true},
        {"TW0P", "sp78", SensorGroup::wireless, "wireless", true},
        {"TCHP", "flt ", SensorGroup::power, "charger", true},
        {"TA0P", "sp78", SensorGroup::ambient, "ambient", true},
        {"TH0a", "sp78", SensorGroup::storage, "drive", true},
        // Trends and errors under a temperature's name.
        {"TC0T", "sp78", SensorGroup::other, "", false},
        {"TC0J", "sp78", SensorGroup::other, "", false},
        {"TG0T", "sp78", SensorGroup::other, "", false},
        {"TG0J", "sp78", SensorGroup::other, "", false},
        {"TGDT", "sp78", SensorGroup::other, "", false},
        // Keys the catalogue does not know.
        {"Tz11", "flt ", SensorGroup::other, "", true},
        {"TD00", "flt ", SensorGroup::other, "", true},
        {"Tp01", "sp78", SensorGroup::cpu, "CPU performance core", true},
        {"Tp01", "ui8 ", SensorGroup::cpu, "CPU performance core", false},
        {"TC0P", "ch8*", SensorGroup::cpu, "CPU proximity", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sensorGroup(c.key), c.group) << c.key;
        EXPECT_EQ(sensorLabel(c.key), c.label) << c.key;
        EXPECT_EQ(isTemperatureKey(c.key, c.type), c.temperature) << c.key;
    }
}

// Reading never writes; the key list is walked once; each key is asked about once and each
// shown value read once.
TEST(Status, AsksAboutEachKeyOnceAndWritesNothing) {
    FanSession session(sensorMachine().build());
    readStatus(session.smc(), "Mac16,1", FanWriteStrategy::direct);
    std::map<std::string, int> infos;
    std::map<std::string, int> reads;
    int indexes = 0;
    for (const std::string& op : session.ops()) {
        EXPECT_FALSE(op.starts_with("write ")) << op;
        if (op.starts_with("info ")) {
            ++infos[op.substr(5)];
        } else if (op.starts_with("read ")) {
            ++reads[op.substr(5)];
        } else if (op.starts_with("index ")) {
            ++indexes;
        }
    }
    for (const auto& [key, count] : infos) {
        EXPECT_EQ(count, 1) << key;
    }
    for (const auto& [key, count] : reads) {
        EXPECT_EQ(count, 1) << key;
    }
    EXPECT_EQ(indexes, static_cast<int>(sensorMachine().build().keys.size()) + 1);
}

// A count that claims more keys than the SMC lists: the first index past the last key ends the
// walk, or a count of 0xFFFFFFFF would take billions of requests.
TEST(Status, AKeyCountBeyondTheListStopsAtItsEnd) {
    const sim::Machine machine = sensorMachine().keyCount(0xFFFFFFFF).build();
    FanSession session(machine);
    const Status status = readStatus(session.smc(), "Mac16,1", FanWriteStrategy::direct);
    EXPECT_EQ(keysOf(status),
              (std::vector<std::string>{"TB0T", "TC0P", "TG0P", "Tg05", "Tp01", "Tp09"}));
    const test::Ops ops = session.ops();
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(),
                            [](const std::string& op) { return op.starts_with("index "); }),
              static_cast<long>(machine.keys.size()) + 1);
}

struct FailureCase {
    const char* name;
    sim::Machine machine;
    std::vector<std::string> sensors;

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class StatusFailure : public testing::TestWithParam<FailureCase> {};

// What cannot be read is left out; the rest still shows, fans included.
TEST_P(StatusFailure, LeavesOutWhatCannotBeRead) {
    FanSession session(GetParam().machine);
    const Status status = readStatus(session.smc(), "Mac16,1", FanWriteStrategy::direct);
    EXPECT_EQ(keysOf(status), GetParam().sensors);
    ASSERT_EQ(status.fans.size(), 1U);
    EXPECT_EQ(status.fans[0].maximumRPM, 5000);
}

INSTANTIATE_TEST_SUITE_P(
    Enumeration, StatusFailure,
    testing::Values(
        FailureCase{
            "NoKeyCount", sensorMachine().keyCount(0).read(sim::Answer::refuse).build(), {}},
        FailureCase{"ARefusedIndex", sensorMachine().index(sim::Answer::refuse).build(), {}},
        FailureCase{"AFailingIndex", sensorMachine().index(sim::Answer::fail).build(), {}},
        FailureCase{"AnUnreadableValue",
                    sensorMachine().on("Tp01").read(sim::Answer::refuse).build(),
                    {"TB0T", "TC0P", "TG0P", "Tg05", "Tp09"}},
        FailureCase{"AKeyCountThatStopsEarly",
                    sensorMachine().keyCount(9).build(),
                    {"Tg05", "Tp01", "Tp09"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A fan value that cannot be read is absent; the others of that fan still show.
TEST(Status, AnUnreadableFanValueIsAbsent) {
    FanSession session(sensorMachine().on("F0Mn").read(sim::Answer::refuse).build());
    const Status status = readStatus(session.smc(), "Mac16,1", FanWriteStrategy::direct);
    ASSERT_EQ(status.fans.size(), 1U);
    EXPECT_EQ(status.fans[0].minimumRPM, std::nullopt);
    EXPECT_EQ(status.fans[0].maximumRPM, 5000);
}

// A speed no fan turns at is a garbled value, shown as unreadable: never a conversion out of
// range, which a float as large as 1e20 would be.
TEST(Status, ASpeedOutsideWhatAFanTurnsAtIsUnreadable) {
    struct Case {
        float actual;
        std::optional<std::int64_t> shown;
    };
    for (const Case& c : {Case{1e20f, std::nullopt}, Case{-1500, std::nullopt},
                          Case{100'001, std::nullopt}, Case{100'000, 100'000}, Case{0, 0}}) {
        SCOPED_TRACE(c.actual);
        // Keys of its own: the simulated fan would turn at a speed of its own making.
        FanSession session(MachineBuilder()
                               .fanCount(1)
                               .key("F0Ac", "flt ", floatBytes(c.actual))
                               .key("F0Mn", "flt ", floatBytes(1200))
                               .key("F0Mx", "flt ", floatBytes(5000))
                               .build());
        const Status status = readStatus(session.smc(), "Mac16,1", FanWriteStrategy::direct);
        ASSERT_EQ(status.fans.size(), 1U);
        EXPECT_EQ(status.fans[0].actualRPM, c.shown);
    }
}

// Fans without a mode key show their force bit, under "FS! ".
TEST(Status, ForcedFansShowTheirBit) {
    FanSession session(MachineBuilder()
                           .fanCount(2)
                           .key("FS! ", "ui16", {0x00, 0x02})
                           .fan(0, {.coding = test::Coding::fpe2, .modeSuffix = ""})
                           .fan(1, {.coding = test::Coding::fpe2, .modeSuffix = ""})
                           .build());
    const Status status = readStatus(session.smc(), "MacBookPro12,1", FanWriteStrategy::direct);
    ASSERT_EQ(status.fans.size(), 2U);
    EXPECT_EQ(status.fans[0].mode, FanMode::automatic);
    EXPECT_EQ(status.fans[1].mode, FanMode::manual);
    EXPECT_EQ(status.fans[1].modeKey, "FS! ");
}

} // namespace
} // namespace aeridon
