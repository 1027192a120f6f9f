// formatMachine: the machine file of a machine, which parseMachine reads back as the same
// machine. Tests that start the tool as a process hand it their machines this way.
#include "driver_client.h"
#include "sim/machine.h"
#include "sim/simulator.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/shipped_machines.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace aeridon {
namespace {

// Compares two machines member by member, so a failure names the member that differs. Whether a
// thermal manager, a thermal model or an automatic control exists is asserted before its members
// are read, since reading an empty optional is undefined. A failed ASSERT ends only this helper;
// the caller carries on with its own next check.
void expectSameMachine(const sim::Machine& actual, const sim::Machine& expected) {
    EXPECT_EQ(actual.model, expected.model);
    EXPECT_EQ(actual.open, expected.open);
    EXPECT_EQ(actual.writesNeedRoot, expected.writesNeedRoot);
    EXPECT_EQ(actual.modelNul, expected.modelNul);
    EXPECT_EQ(actual.modelFailures, expected.modelFailures);
    EXPECT_EQ(actual.index, expected.index);
    ASSERT_EQ(actual.thermalManager.has_value(), expected.thermalManager.has_value());
    if (expected.thermalManager) {
        EXPECT_EQ(actual.thermalManager->unlockKey, expected.thermalManager->unlockKey);
        EXPECT_EQ(actual.thermalManager->settleMs, expected.thermalManager->settleMs);
        EXPECT_EQ(actual.thermalManager->systemMode, expected.thermalManager->systemMode);
    }
    ASSERT_EQ(actual.thermal.has_value(), expected.thermal.has_value());
    if (expected.thermal) {
        // Figures are compared with exact equality, not a tolerance: the written text must carry
        // enough digits for parsing to give back the very same number.
        EXPECT_EQ(actual.thermal->ambientC, expected.thermal->ambientC);
        EXPECT_EQ(actual.thermal->idleW, expected.thermal->idleW);
        EXPECT_EQ(actual.thermal->heatCapacityJPerC, expected.thermal->heatCapacityJPerC);
        EXPECT_EQ(actual.thermal->conductanceWPerC, expected.thermal->conductanceWPerC);
        EXPECT_EQ(actual.thermal->conductancePerKrpmWPerC,
                  expected.thermal->conductancePerKrpmWPerC);
        EXPECT_EQ(actual.thermal->sensorOffsetsC, expected.thermal->sensorOffsetsC);
    }
    // The automatic control is compared on its own presence, independently of the thermal model
    // above, so losing one section while keeping the other is still reported.
    ASSERT_EQ(actual.automatic.has_value(), expected.automatic.has_value());
    if (expected.automatic) {
        EXPECT_EQ(actual.automatic->idleRpm, expected.automatic->idleRpm);
        EXPECT_EQ(actual.automatic->startC, expected.automatic->startC);
        EXPECT_EQ(actual.automatic->fullC, expected.automatic->fullC);
        EXPECT_EQ(actual.automatic->slewRpmPerS, expected.automatic->slewRpmPerS);
        EXPECT_EQ(actual.automatic->reclaimMs, expected.automatic->reclaimMs);
    }
    // The counts must agree before the loop indexes both lists with one counter. Keys are matched
    // by position, so a machine with the same keys in another order counts as different.
    ASSERT_EQ(actual.keys.size(), expected.keys.size());
    for (std::size_t i = 0; i < expected.keys.size(); ++i) {
        const sim::SimKey& got = actual.keys[i];
        const sim::SimKey& want = expected.keys[i];
        // Adds the key's name to each failure below, which would otherwise show only two differing
        // values with no hint of which key they belong to.
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.size, want.size);
        // Both byte strings go through hexBytes before the comparison, so a mismatch prints as hex
        // text.
        EXPECT_EQ(test::hexBytes(got.value), test::hexBytes(want.value));
        EXPECT_EQ(test::hexBytes(got.fileValue), test::hexBytes(want.fileValue));
        EXPECT_EQ(got.info, want.info);
        EXPECT_EQ(got.read, want.read);
        EXPECT_EQ(got.write, want.write);
        EXPECT_EQ(got.infoRefusal, want.infoRefusal);
        EXPECT_EQ(got.readRefusal, want.readRefusal);
        EXPECT_EQ(got.refuseWrites, want.refuseWrites);
        EXPECT_EQ(got.present, want.present);
        EXPECT_EQ(got.replyDataSize, want.replyDataSize);
        EXPECT_EQ(got.absentCalls, want.absentCalls);
    }
}

// Formats `machine`, reads the text back and checks that it is the same machine, and that
// formatting it again gives the same text.
void expectRoundTrip(const sim::Machine& machine) {
    const std::string text = sim::formatMachine(machine);
    std::string error;
    // The parser reports failure through an empty optional and explains it in `error`. The
    // assertion prints that reason together with the formatted text, because the text exists
    // nowhere else once the test ends.
    const std::optional<sim::Machine> back = sim::parseMachine(text, error);
    ASSERT_TRUE(back.has_value()) << error << "\n" << text;
    expectSameMachine(*back, machine);
    // Formatting the parsed machine again also catches what the comparison above can't: a member
    // that formatMachine writes but expectSameMachine doesn't compare would change this second
    // text if parsing lost it.
    EXPECT_EQ(sim::formatMachine(*back), text);
}

class SimShippedMachineFormat : public testing::TestWithParam<std::string> {};

// The shipped file's own text is only the starting point and is never compared with the formatted
// text, so its layout is free to differ. What has to survive is the machine parsed from it.
TEST_P(SimShippedMachineFormat, RoundTrips) {
    const std::string text = test::readFile(test::sourcePath("sim/machines/" + GetParam()));
    std::string error;
    const std::optional<sim::Machine> machine = sim::parseMachine(text, error);
    ASSERT_TRUE(machine.has_value()) << error;
    // A machine without keys would pass the round trip with almost nothing compared, so a shipped
    // file that yields none fails here.
    ASSERT_FALSE(machine->keys.empty());
    expectRoundTrip(*machine);
}

// Makes one test for each shipped machine. GoogleTest wants parameterised names that are unique
// and made of letters, digits and underscores, so the name comes from a helper and not straight
// from the file name.
INSTANTIATE_TEST_SUITE_P(Machines, SimShippedMachineFormat,
                         testing::ValuesIn(test::shippedMachines()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return test::shippedMachineTestName(info.param);
                         });

// Returns `count` bytes rising by one from `first`, so a dropped, repeated or swapped byte shows
// up at once: counting(32, 0x80) gives 80, 81 and so on to 9f. The running value is an unsigned
// byte, so it would wrap from ff to 00.
test::Bytes counting(std::size_t count, std::uint8_t first) {
    test::Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// A machine with every answer policy, every presence, a size beyond one block, a size beyond
// the value given, an empty key, refused writes, a thermal manager with its own unlock key, a
// model without its NUL that fails chosen lookups, and keys that vanish for chosen requests or
// fill in the read reply's size.
sim::Machine everyFeature(sim::OpenBehaviour open, std::optional<std::string> model) {
    test::MachineBuilder builder;
    // No model and an empty model are different inputs: nullopt leaves the builder's model unset,
    // while an empty string is passed on as a model. The callers use both.
    if (model) {
        builder.model(*model);
    }
    // The chain depends on its order. `key` adds a key and `on` goes back to one that exists, and
    // the answer, presence and size calls after either apply to that key. F0md and F0Md differ
    // only in case and get different presences, so mixing them up would show. The value 4294967295
    // is the largest an unsigned 32-bit number holds, and would come back changed if it passed
    // through a signed 32-bit one. The calls from modelNul onwards concern the whole machine.
    sim::Machine machine =
        builder.open(open)
            .fanCount(1)
            .key("FS! ", "ui8 ", {0x00})
            .fan(0, {.coding = test::Coding::fpe2, .minimum = 1200, .maximum = 6000, .idle = 1800})
            .on("F0Mn")
            .info(sim::Answer::refuse)
            .on("F0Mx")
            .info(sim::Answer::fail)
            .read(sim::Answer::refuse)
            .on("F0md")
            .write(sim::Answer::ignore)
            .present(sim::Presence::locked)
            .key("F0Md", "ui8 ", {0x00})
            .present(sim::Presence::unlocked)
            .write(sim::Answer::refuse)
            .refuseWrites(3)
            .on("F0tg")
            .read(sim::Answer::fail)
            .write(sim::Answer::fail)
            .refuseWrites(4294967295u)
            .absentCalls({4294967295u, 1, 3})
            .replyDataSize(4294967295u)
            .key("Fbig", "ch8*", counting(32, 0x80))
            .size(40)
            .key("Full", "ch8*", counting(32, 0x01))
            .key("Wide", "flt ", test::floatBytes(1200))
            .size(6)
            .key("Fnil", "{nil")
            .replyDataSize(1)
            .absentCalls({2})
            .key("Kown", "ui8 ", {0x01})
            .refuseReadsWith(0x85)
            .key("Knot", "")
            .refuseInfoWith(1)
            .refuseReadsWith(255)
            .modelNul(false)
            .modelFailures({2, 1, 4294967295u})
            .index(sim::Answer::refuse)
            .build();
    // Set on the built machine to name an unlock key other than the Ftst that the builder's
    // thermalManager call gives. FS! is one of the keys added above.
    machine.thermalManager =
        sim::ThermalManager{.unlockKey = "FS! ", .settleMs = 4294967295u, .systemMode = 255};
    machine.writesNeedRoot = true;
    return machine;
}

TEST(SimMachineFormat, BuiltMachinesRoundTrip) {
    struct Case {
        const char* name;
        sim::Machine machine;
    };
    // The first four cases pair each open behaviour with a named, absent or empty model. The later
    // ones go to the edges of single sections: nothing at all, zero times, an absent idle speed,
    // no sensors. Among the figures, 0.1 + 0.2 is 0.30000000000000004 as a double, so a writer
    // that rounded to six digits would read back 0.3 and fail the exact comparison. The magnitudes
    // 1e-300 and 1e300 need an exponent that survives too.
    const Case cases[] = {
        {"every feature, opens", everyFeature(sim::OpenBehaviour::ok, "Mac15,10")},
        {"every feature, no service", everyFeature(sim::OpenBehaviour::noService, std::nullopt)},
        {"every feature, lookup fails", everyFeature(sim::OpenBehaviour::lookupFails, "Mac14,6")},
        {"every feature, refused", everyFeature(sim::OpenBehaviour::refused, "")},
        {"nothing", test::MachineBuilder().build()},
        {"enumeration fails, a key count of its own", test::MachineBuilder()
                                                          .index(sim::Answer::fail)
                                                          .keyCount(7)
                                                          .read(sim::Answer::refuse)
                                                          .build()},
        {"two fans, a hand-over that takes no time",
         test::MachineBuilder()
             .model("MacPro7,1")
             .fanCount(2)
             .fan(0, {.idle = 800})
             .fan(1, {.coding = test::Coding::fpe2, .modeSuffix = "Md", .targetSuffix = "Tg"})
             .thermalManager(0, 0)
             .build()},
        // Figures that a short decimal cannot hold exactly must come back to the last bit.
        {"a die with sensors of both codings",
         test::MachineBuilder()
             .fanCount(1)
             .fan(0)
             .key("Tp01", "flt ", test::floatBytes(48.3f))
             .key("TC0P", "sp78", {0x29, 0xc0})
             .thermal({.ambientC = -12.375,
                       .idleW = 1.0 / 3,
                       .heatCapacityJPerC = 24,
                       .conductanceWPerC = 0.1 + 0.2,
                       .conductancePerKrpmWPerC = 1e-3,
                       .sensorOffsetsC = {{"Tp01", 3.3}, {"TC0P", -2.25}}})
             .build()},
        {"the system's control, every option", test::MachineBuilder()
                                                   .fanCount(1)
                                                   .fan(0)
                                                   .thermal({.ambientC = 25,
                                                             .idleW = 7,
                                                             .heatCapacityJPerC = 24,
                                                             .conductanceWPerC = 0.35,
                                                             .conductancePerKrpmWPerC = 0.025})
                                                   .automatic({.idleRpm = 0.1 + 0.2,
                                                               .startC = -1.0 / 3,
                                                               .fullC = 1e-300,
                                                               .slewRpmPerS = 1e300,
                                                               .reclaimMs = 4294967295u})
                                                   .build()},
        {"the system's control, idle at the fans' minimum, a reclaim at once",
         test::MachineBuilder()
             .thermal({.ambientC = 25,
                       .idleW = 0,
                       .heatCapacityJPerC = 1,
                       .conductanceWPerC = 1,
                       .conductancePerKrpmWPerC = 1})
             .automatic({.idleRpm = std::nullopt, .startC = 60, .fullC = 100, .reclaimMs = 0})
             .build()},
        {"a die that drives no sensor", test::MachineBuilder()
                                            .thermal({.ambientC = 25,
                                                      .idleW = 0,
                                                      .heatCapacityJPerC = 1e6,
                                                      .conductanceWPerC = 0.5,
                                                      .conductancePerKrpmWPerC = 7})
                                            .build()},
    };
    // A failed assertion leaves only expectRoundTrip, not this loop, so the remaining cases still
    // run and the trace tells which one failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRoundTrip(c.machine);
    }
}

// The thermal section in full, after the thermal manager, its sensors in name order.
TEST(SimMachineFormat, WritesTheThermalSectionInFull) {
    // The offsets are given with Tp01 first, the reverse of the order expected in the text, so a
    // writer that merely kept the given order would fail. The thermalManager call adds no Ftst
    // key, which is why the expected keys are just the two sensors.
    const sim::Machine machine = test::MachineBuilder()
                                     .key("TC0P", "sp78", {0x29, 0xc0})
                                     .key("Tp01", "flt ", test::floatBytes(48.3f))
                                     .thermalManager(3500)
                                     .thermal({.ambientC = 25,
                                               .idleW = 7.5,
                                               .heatCapacityJPerC = 24,
                                               .conductanceWPerC = 0.35,
                                               .conductancePerKrpmWPerC = 0.025,
                                               .sensorOffsetsC = {{"Tp01", 3.3}, {"TC0P", -2}}})
                                     .build();
    const std::string text = sim::formatMachine(machine);
    // Comparing parsed JSON ignores spacing and the order of members, and treats 25 and 25.0 as
    // equal. The float bytes are little-endian: 48.3 is 0x42413333, hence "33 33 41 42".
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(R"({
        "keys": [
            {"key": "TC0P", "type": "sp78", "value": "29 c0"},
            {"key": "Tp01", "type": "flt ", "value": "33 33 41 42"}
        ],
        "thermal_manager": {"unlock_key": "Ftst", "settle_ms": 3500, "system_mode": 3},
        "thermal": {"ambient_c": 25, "idle_w": 7.5, "heat_capacity_j_per_c": 24,
                    "conductance_w_per_c": 0.35, "conductance_per_krpm_w_per_c": 0.025,
                    "sensors": {"TC0P": -2, "Tp01": 3.3}}
    })"));
    // Order is lost once the text is parsed, so it is checked on the text itself. The closing
    // quote in the search keeps "thermal" from matching inside "thermal_manager".
    EXPECT_LT(text.find("\"thermal_manager\""), text.find("\"thermal\""));
    // Both names also occur in the keys array, so the offset is part of the search and only the
    // sensors entry matches. This also pins the single space after the colon and a whole number
    // written without a decimal point.
    EXPECT_LT(text.find("\"TC0P\": -2"), text.find("\"Tp01\": 3.3"));
}

// The automatic section last, its idle speed a number or the word for each fan's minimum, its
// slew and reclaim only when it has them.
TEST(SimMachineFormat, WritesTheAutomaticSectionInFull) {
    // No sensor offsets are given here, yet the expected section below still has an empty
    // "sensors" object: it is written even when there is nothing in it.
    const sim::ThermalModel die{.ambientC = 25,
                                .idleW = 7,
                                .heatCapacityJPerC = 24,
                                .conductanceWPerC = 0.35,
                                .conductancePerKrpmWPerC = 0.025};
    const nlohmann::json thermal = nlohmann::json::parse(R"({"ambient_c": 25, "idle_w": 7,
        "heat_capacity_j_per_c": 24, "conductance_w_per_c": 0.35,
        "conductance_per_krpm_w_per_c": 0.025, "sensors": {}})");
    // `written` is the expected automatic section alone; the loop places it in the rest of the
    // document, which is the same for both cases.
    struct Case {
        const char* name;
        sim::AutomaticControl control;
        nlohmann::json written;
    };
    // An idle speed of 0 is a real speed and must be written as the number 0, whereas nullopt
    // becomes the word "minimum". Treating zero as absent would turn fans that stop into fans that
    // idle.
    const Case cases[] = {
        {"fans that stop",
         {.idleRpm = 0, .startC = 80, .fullC = 110},
         nlohmann::json::parse(R"({"idle_rpm": 0, "start_c": 80, "full_c": 110})")},
        {"idle at the minimum, a slew and a reclaim",
         {.idleRpm = std::nullopt,
          .startC = 60,
          .fullC = 100.5,
          .slewRpmPerS = 750,
          .reclaimMs = 3000},
         nlohmann::json::parse(
             R"({"idle_rpm": "minimum", "start_c": 60, "full_c": 100.5, "slew_rpm_per_s": 750,
             "reclaim_ms": 3000})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = sim::formatMachine(
            test::MachineBuilder().thermalManager(3500).thermal(die).automatic(c.control).build());
        // The outer parentheses are needed because the preprocessor doesn't treat braces as
        // grouping and would split the macro's arguments at the commas. The keys are spelled as
        // json::array() to expect an empty array.
        EXPECT_EQ(
            nlohmann::json::parse(text),
            (nlohmann::json{{"keys", nlohmann::json::array()},
                            {"thermal_manager",
                             {{"unlock_key", "Ftst"}, {"settle_ms", 3500}, {"system_mode", 3}}},
                            {"thermal", thermal},
                            {"automatic", c.written}}));
        EXPECT_LT(text.find("\"thermal\""), text.find("\"automatic\""));
    }
}

// The file holds what differs from the defaults, and nothing else.
TEST(SimMachineFormat, LeavesDefaultsOut) {
    // Each key carries a few settings, so an unwanted default would appear as an extra member
    // beside them. unlockSwitch comes before the other keys and adds Ftst, which is therefore
    // first in the expected list.
    const sim::Machine machine = test::MachineBuilder()
                                     .model("Mac15,10")
                                     .modelNul(false)
                                     .modelFailures({2})
                                     .open(sim::OpenBehaviour::refused)
                                     .index(sim::Answer::fail)
                                     .unlockSwitch()
                                     .key("Fbig", "ch8*", counting(32, 0))
                                     .size(40)
                                     .key("F0md", "ui8 ", {0x02})
                                     .write(sim::Answer::ignore)
                                     .refuseWrites(2)
                                     .present(sim::Presence::locked)
                                     .absentCalls({3, 1})
                                     .key("F0Tg", "flt ", test::floatBytes(1200))
                                     .info(sim::Answer::fail)
                                     .read(sim::Answer::refuse)
                                     .replyDataSize(4)
                                     .key("Kown", "")
                                     .refuseInfoWith(132)
                                     .key("Kred", "ui8 ", {0x01})
                                     .refuseReadsWith(134)
                                     .thermalManager(3500)
                                     .build();

    // Arrays compare in order, so absent_calls must stay [3, 1] as given, not sorted. A size
    // appears only for Fbig, whose 40 exceeds its 32 bytes of value. Kown has an empty type, which
    // is left out, while its empty value is still written. Its info refusal of 132 is written as a
    // number, but the read refusal of 134 on Kred becomes the plain word "refuse", just as for
    // F0Tg.
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "model": "Mac15,10",
        "model_nul": false,
        "model_failures": [2],
        "open": "refused",
        "index": "fail",
        "keys": [
            {"key": "Ftst", "type": "ui8 ", "value": "00"},
            {"key": "Fbig", "type": "ch8*", "size": 40,
             "value": "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f"},
            {"key": "F0md", "type": "ui8 ", "value": "02", "write": "ignore", "refuse_writes": 2,
             "present": "locked", "absent_calls": [3, 1]},
            {"key": "F0Tg", "type": "flt ", "value": "00 00 96 44", "info": "fail",
             "read": "refuse", "reply_data_size": 4},
            {"key": "Kown", "value": "", "info": 132},
            {"key": "Kred", "type": "ui8 ", "value": "01", "read": "refuse"}
        ],
        "thermal_manager": {"unlock_key": "Ftst", "settle_ms": 3500, "system_mode": 3}
    })");
    EXPECT_EQ(nlohmann::json::parse(sim::formatMachine(machine)), expected);
    // Even a machine with nothing set writes its keys, as an empty array; that is the one member
    // that is never left out as a default.
    EXPECT_EQ(nlohmann::json::parse(sim::formatMachine(test::MachineBuilder().build())),
              nlohmann::json::parse(R"({"keys": []})"));
}

TEST(SimMachineFormat, WritesThatNeedRootAreWrittenAsTrue) {
    sim::Machine machine = test::MachineBuilder().model("Mac15,10").unlockSwitch().build();
    // Set on the machine after it is built. The other tests of written text leave it false and
    // expect no such member, so this one covers the case where it must appear.
    machine.writesNeedRoot = true;
    EXPECT_EQ(nlohmann::json::parse(sim::formatMachine(machine)), nlohmann::json::parse(R"({
        "model": "Mac15,10",
        "writes_need_root": true,
        "keys": [{"key": "Ftst", "type": "ui8 ", "value": "00"}]
    })"));
}

// A running machine is written with the values it started from, not the ones it holds now.
TEST(SimMachineFormat, WritesTheValuesTheMachineStartedFrom) {
    // Being const, this machine can't change while the simulator runs, so it serves at the end as
    // the record of the starting values.
    const sim::Machine machine = test::MachineBuilder()
                                     .fanCount(1)
                                     .fan(0, {.minimum = 1000, .maximum = 5000, .idle = 1500})
                                     .build();
    sim::Simulator simulator(machine);
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    // The target of 3000 lies within the fan's 1000 to 5000 range and differs from its idle speed
    // of 1500. Writing it and then the mode changes what the running machine holds.
    ASSERT_TRUE(client.write("F0tg", test::floatBytes(3000)));
    ASSERT_TRUE(client.writeByte("F0md", 1));
    // Proves that the writes took effect. Had they changed nothing, the comparison at the end
    // would pass without showing that starting values are chosen over current ones.
    ASSERT_EQ(client.read("F0Ac"), test::floatBytes(3000)); // the fan follows its target

    std::string error;
    // The machine is taken from the running simulator, after the writes, and not from the local
    // one, which would make the check trivial.
    const std::optional<sim::Machine> written =
        sim::parseMachine(sim::formatMachine(*simulator.machine()), error);
    ASSERT_TRUE(written.has_value()) << error;
    // Compares every key's value with the original, so the 3000 or the mode of 1 leaking into the
    // text would be reported under the name of the key that holds it.
    expectSameMachine(*written, machine);
}

} // namespace
} // namespace aeridon
