#include "fans/set_all.h"

#include "fan_fixture.h"
#include "support/bytes.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace aeridon {
namespace {

using test::Bytes;
using test::concat;
using test::confirmedAttempt;
using test::fanKey;
using test::FanSession;
using test::floatBytes;
using test::floatFrom;
using test::ftstUnlockOps;
using test::hexBytes;
using test::MachineBuilder;
using test::Ops;
using test::pollOf;
using test::readOf;
using test::writeOf;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A fan whose keys all exist under their first variants, with float speeds.
test::Fan floatFan(double minimum, double maximum) {
    return {.minimum = minimum, .maximum = maximum};
}
// One such fan and the fan count that says so; later settings may change its keys.
MachineBuilder oneFloatFan(double minimum, double maximum) {
    return MachineBuilder().fanCount(1).fan(0, floatFan(minimum, maximum));
}

// The requests for fan n from the range lookup to the mode key lookup, all keys present.
// Everything a take finds before it writes: the range, the target key and the mode key.
Ops rangeOps(int fan) {
    const std::string n = std::to_string(fan);
    return concat({{"info F" + n + "Mn", "info F" + n + "Mx"},
                   readOf("F" + n + "Mn"),
                   readOf("F" + n + "Mx"),
                   {"info F" + n + "tg", "info F" + n + "tg"},
                   {"info F" + n + "md"}});
}

Ops targetWriteOps(int fan, float target) {
    return writeOf(fanKey(fan, "tg"), hexBytes(floatBytes(target)));
}

std::string manualOk(const std::string& key) {
    return "SMC: manual " + key + " ok (attempt 1)\n";
}

TEST(SetAllPercent, OneFanUnderDirectMakesTheseRequestsInOrder) {
    FanSession session(oneFloatFan(1200, 5000).build());
    EXPECT_TRUE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    EXPECT_EQ(session.standardError(), manualOk("F0md"));
    EXPECT_EQ(session.ops(), concat({readOf("FNum"), rangeOps(0), confirmedAttempt("F0md"),
                                     targetWriteOps(0, 3100)}));
    EXPECT_EQ(session.pauseUs(), 0u);
}

TEST(SetAllPercent, OneFanUnderFtstUnlockMakesTheseRequestsInOrder) {
    FanSession session(
        MachineBuilder().fanCount(1).unlockSwitch().fan(0, floatFan(1200, 5000)).build());
    EXPECT_TRUE(setAllPercent(session.smc(), 50, FanWriteStrategy::ftstUnlock));
    EXPECT_EQ(session.standardError(), manualOk("F0md"));
    EXPECT_EQ(session.ops(), concat({readOf("FNum"),
                                     rangeOps(0),
                                     ftstUnlockOps(),
                                     {"info F0md"},
                                     pollOf("F0md"),
                                     confirmedAttempt("F0md"),
                                     targetWriteOps(0, 3100)}));
    EXPECT_EQ(session.pauseUs(), 200'000u);
}

// Each fan that reaches manual-mode entry unlocks through Ftst again.
TEST(SetAllPercent, TwoFansUnderFtstUnlockEachUnlockAgain) {
    FanSession session(MachineBuilder()
                           .fanCount(2)
                           .unlockSwitch()
                           .fan(0, floatFan(1200, 5000))
                           .fan(1, floatFan(1000, 2000))
                           .build());
    EXPECT_TRUE(setAllPercent(session.smc(), 50, FanWriteStrategy::ftstUnlock));
    EXPECT_EQ(session.standardError(), manualOk("F0md") + manualOk("F1md"));
    const Ops ops = session.ops();
    EXPECT_EQ(ops, concat({readOf("FNum"),
                           rangeOps(0),
                           ftstUnlockOps(),
                           {"info F0md"},
                           pollOf("F0md"),
                           confirmedAttempt("F0md"),
                           targetWriteOps(0, 3100),
                           rangeOps(1),
                           ftstUnlockOps(),
                           {"info F1md"},
                           pollOf("F1md"),
                           confirmedAttempt("F1md"),
                           targetWriteOps(1, 1500)}));
    EXPECT_EQ(test::countOf(ops, "write Ftst 01"), 2);
}

// One fan, one command: what it prints, what it answers, and the last request it made (which
// shows how far the fan got and, for a written fan, the bytes of its target).
struct FanCase {
    const char* name;
    sim::Machine machine;
    double percent;
    bool expected;
    std::string expectedStderr;
    std::string expectedLastOp;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const FanCase& c, std::ostream* os) { *os << c.name; }
};

class SetOneFan : public testing::TestWithParam<FanCase> {};

TEST_P(SetOneFan, ReportsAndWritesAsExpected) {
    const FanCase& c = GetParam();
    FanSession session(c.machine);
    EXPECT_EQ(setAllPercent(session.smc(), c.percent, FanWriteStrategy::direct), c.expected);
    EXPECT_EQ(session.standardError(), c.expectedStderr);
    const Ops ops = session.ops();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), c.expectedLastOp);
}

std::string targetWrite(std::string_view key, float target) {
    return "write " + std::string(key) + " " + hexBytes(floatBytes(target));
}

FanCase written(const char* name, double percent, double minimum, double maximum, float target) {
    return {name,
            oneFloatFan(minimum, maximum).build(),
            percent,
            true,
            manualOk("F0md"),
            targetWrite("F0tg", target)};
}

// The target is minimum + trunc(fraction x (maximum - minimum)), the fraction clamped to 0-1.
INSTANTIATE_TEST_SUITE_P(
    Targets, SetOneFan,
    testing::Values(written("Half", 50, 1200, 5000, 3100),
                    // 0.29 x 100 is 28.999999999999996 in doubles: truncated, not rounded.
                    written("TwentyNineTruncates", 29, 1000, 1100, 1028),
                    written("HalfAPercentTruncatesToMinimum", 0.5, 1000, 1100, 1000),
                    written("Zero", 0, 1200, 5000, 1200), written("Hundred", 100, 1200, 5000, 5000),
                    written("AboveHundredIsMaximum", 150, 1200, 5000, 5000),
                    written("PlusInfinityIsMaximum", infinity, 1200, 5000, 5000),
                    written("NegativeIsMinimum", -5, 1200, 5000, 1200),
                    written("MinusInfinityIsMinimum", -infinity, 1200, 5000, 1200),
                    written("NotANumberIsMinimum", notANumber, 1200, 5000, 1200)),
    [](const testing::TestParamInfo<FanCase>& info) { return info.param.name; });

const std::string invalidRange = "SMC: invalid RPM range fan 0\n";
const std::string returned = "SMC: fan 0 returned to automatic\n";

// A fan that cannot be handled is reported and left; the last request shows where it stopped.
INSTANTIATE_TEST_SUITE_P(
    Failures, SetOneFan,
    testing::Values(
        // The maximum is not read once the minimum is unreadable.
        FanCase{"UnreadableMinimum",
                oneFloatFan(1200, 5000).on("F0Mn").read(sim::Answer::refuse).build(), 50, false,
                invalidRange, "read F0Mn"},
        // Neither F0Mn nor F0mn: F0Mn is read all the same, and its lookup fails.
        FanCase{"NoMinimumKey",
                MachineBuilder()
                    .fanCount(1)
                    .fan(0, {.minimum = 1200, .maximum = 5000, .minimumSuffix = ""})
                    .build(),
                50, false, invalidRange, "info F0Mn"},
        FanCase{"UnreadableMaximum",
                oneFloatFan(1200, 5000).on("F0Mx").read(sim::Answer::refuse).build(), 50, false,
                invalidRange, "read F0Mx"},
        // No key of the fan's mode or target is looked up once the range is invalid; the line
        // says what was read.
        FanCase{"MinimumEqualsMaximum", oneFloatFan(3000, 3000).build(), 50, false,
                "SMC: invalid RPM range fan 0 (3000 to 3000)\n", "read F0Mx"},
        FanCase{"MinimumAboveMaximum", oneFloatFan(5000, 1200).build(), 50, false,
                "SMC: invalid RPM range fan 0 (5000 to 1200)\n", "read F0Mx"},
        // 20000.5 (00 41 9c 46) rounds to 20001, faster than any fan turns.
        FanCase{"UndecodableMaximum", oneFloatFan(1200, 20000.5).build(), 50, false, invalidRange,
                "read F0Mx"},
        // Both values are read before either is decoded. One float-typed byte decodes to
        // nothing.
        FanCase{"UndecodableMinimum",
                MachineBuilder()
                    .fanCount(1)
                    .key("F0Ac", "flt ", floatBytes(0))
                    .key("F0Mn", "flt ", {0x05})
                    .key("F0Mx", "flt ", floatBytes(5000))
                    .key("F0md", "ui8 ", {0x00})
                    .key("F0tg", "flt ", floatBytes(0))
                    .build(),
                50, false, invalidRange, "read F0Mx"},
        FanCase{"NoModeKey",
                MachineBuilder()
                    .fanCount(1)
                    .fan(0, {.minimum = 1200, .maximum = 5000, .modeSuffix = ""})
                    .build(),
                50, false, "SMC: no mode key for fan 0\n", "info FS! "},
        // Manual-mode entry reports for itself; the target key is never looked up. The mode key
        // took the 1s, so the fan may be in manual mode: it is written back to automatic once.
        FanCase{"ManualModeNotConfirmed",
                oneFloatFan(1200, 5000).on("F0md").write(sim::Answer::ignore).build(), 50, false,
                "SMC: failed to enter manual mode via F0md\n" + returned, "write F0md 00"},
        // A mode key that never took a 1 leaves nothing to give back.
        FanCase{"ManualModeRefused",
                oneFloatFan(1200, 5000).on("F0md").write(sim::Answer::refuse).build(), 50, false,
                "SMC: failed to enter manual mode via F0md\n", "pause 100000"},
        // A fan without a target key is never taken into manual mode: there it would run at
        // whatever its target held (often 0 RPM).
        FanCase{"NoTargetKey",
                MachineBuilder()
                    .fanCount(1)
                    .fan(0, {.minimum = 1200, .maximum = 5000, .targetSuffix = ""})
                    .build(),
                50, false, "SMC: no target key for fan 0\n", "info F0Tg"},
        FanCase{"TargetWriteRefused",
                MachineBuilder()
                    .fanCount(1)
                    .fan(0, {.minimum = 1200, .maximum = 3700, .targetSuffix = "Tg"})
                    .on("F0Tg")
                    .write(sim::Answer::refuse)
                    .build(),
                50, false, manualOk("F0md") + "SMC: write F0Tg=2450 failed\n" + returned,
                "write F0md 00"},
        // A target key in a coding no speed is written in is never written, nor is the fan's
        // mode: as fpe2 a ui16 would get four times the speed asked for.
        FanCase{"TargetKeyCodedAsUi16",
                MachineBuilder()
                    .fanCount(1)
                    .fan(0, {.minimum = 1200, .maximum = 5000, .targetSuffix = ""})
                    .key("F0tg", "ui16", {0x00, 0x00})
                    .build(),
                50, false,
                "SMC: target key F0tg of fan 0 is coded as ui16, in which Aeridon does not "
                "write speeds\n",
                "info F0tg"},
        // A target key of size 0 gets no bytes, and writeKey refuses it.
        FanCase{"TargetKeyOfSizeZero", oneFloatFan(1200, 5000).on("F0tg").size(0).build(), 50,
                false, manualOk("F0md") + "SMC: write F0tg=3100 failed\n" + returned,
                "write F0md 00"}),
    [](const testing::TestParamInfo<FanCase>& info) { return info.param.name; });

// The target key is found, then vanishes before the key information that sizes its write: the
// fan has no target key after all, and is never taken into manual mode.
TEST(SetAllPercent, TargetKeyVanishingBeforeItsInformationLeavesTheFanAlone) {
    FanSession session(oneFloatFan(1200, 5000).on("F0tg").absentCalls({2}).build());
    EXPECT_FALSE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    EXPECT_EQ(session.standardError(), "SMC: no target key for fan 0\n");
    EXPECT_EQ(session.ops(), concat({readOf("FNum"),
                                     {"info F0Mn", "info F0Mx"},
                                     readOf("F0Mn"),
                                     readOf("F0Mx"),
                                     {"info F0tg", "info F0tg"}}));
    EXPECT_EQ(hexBytes(session.key("F0tg").value), hexBytes(Bytes(32)));
    EXPECT_EQ(session.key("F0md").value[0], 0x00);
}

// Minimum and maximum are each decoded in their own key's type, whatever the actual-speed key's
// type, which plays no part; the target is encoded with the target key's own type and size.
// fpe2 12 c0 is 1200, 4e 20 is 5000; read as floats, the same bytes are close to 0.
struct ActualKey {
    std::string_view suffix;
    std::string_view type;
};
struct RangeKey {
    std::string_view type;
    Bytes value;
};
struct TargetKey {
    std::string_view type;
    std::uint32_t size;
};
sim::Machine codedFan(std::initializer_list<ActualKey> actualKeys, const RangeKey& minimum,
                      const RangeKey& maximum, TargetKey target) {
    MachineBuilder machine;
    machine.fanCount(1);
    for (const ActualKey& actual : actualKeys) {
        machine.key(fanKey(0, std::string(actual.suffix)), actual.type, Bytes(4));
    }
    return machine.key("F0Mn", minimum.type, minimum.value)
        .key("F0Mx", maximum.type, maximum.value)
        .key("F0md", "ui8 ", {0x00})
        .key("F0tg", target.type, Bytes(target.size))
        .build();
}

const TargetKey floatTarget{"flt ", 4};
const RangeKey floatMinimum{"flt ", floatBytes(1200)};
const RangeKey floatMaximum{"flt ", floatBytes(5000)};
const RangeKey fpe2Minimum{"fpe2", {0x12, 0xc0}};
const RangeKey fpe2Maximum{"fpe2", {0x4e, 0x20}};

INSTANTIATE_TEST_SUITE_P(
    Coding, SetOneFan,
    testing::Values(
        FanCase{"FloatRangeUnderAnFpe2ActualKey",
                codedFan({{"Ac", "fpe2"}}, floatMinimum, floatMaximum, floatTarget), 50, true,
                manualOk("F0md"), targetWrite("F0tg", 3100)},
        FanCase{"Fpe2RangeUnderAFloatActualKey",
                codedFan({{"Ac", "flt "}}, fpe2Minimum, fpe2Maximum, floatTarget), 50, true,
                manualOk("F0md"), targetWrite("F0tg", 3100)},
        FanCase{"EachEndInItsOwnType",
                codedFan({{"ac", "flt "}}, fpe2Minimum, floatMaximum, floatTarget), 50, true,
                manualOk("F0md"), targetWrite("F0tg", 3100)},
        // Without an actual-speed key the range is read all the same.
        FanCase{"NoActualKey", codedFan({}, floatMinimum, floatMaximum, floatTarget), 50, true,
                manualOk("F0md"), targetWrite("F0tg", 3100)},
        // Float limits that claim to be fpe2 are not guessed at: read so, they are near 0.
        FanCase{"FloatBytesUnderFpe2AreNoRange",
                codedFan({{"Ac", "flt "}}, {"fpe2", floatBytes(1200)}, {"fpe2", floatBytes(2)},
                         floatTarget),
                50, false, "SMC: invalid RPM range fan 0 (0 to 0)\n", "read F0Mx"},
        FanCase{
            "RangeKeysOfAnUnknownType",
            codedFan({{"Ac", "flt "}}, {"ui16", {0x12, 0xc0}}, {"ui16", {0x4e, 0x20}}, floatTarget),
            50, false, invalidRange, "read F0Mx"},
        // 3100 x 4 = 0x3070.
        FanCase{"Fpe2TargetKeyGetsTwoBytes",
                codedFan({{"Ac", "flt "}}, floatMinimum, floatMaximum, {"fpe2", 2}), 50, true,
                manualOk("F0md"), "write F0tg 30 70"},
        FanCase{"EightByteFloatTargetGetsZerosAfterTheFloat",
                codedFan({{"Ac", "flt "}}, floatMinimum, floatMaximum, {"flt ", 8}), 50, true,
                manualOk("F0md"), targetWrite("F0tg", 3100) + " 00 00 00 00"},
        FanCase{"TwoByteFloatTargetGetsTheLowBytes",
                codedFan({{"Ac", "flt "}}, floatMinimum, floatMaximum, {"flt ", 2}), 50, true,
                manualOk("F0md"), "write F0tg 00 c0"}),
    [](const testing::TestParamInfo<FanCase>& info) { return info.param.name; });

// An unreadable, empty or zero fan count ends the command before any fan key is asked about. The
// count taken tells a Mac without fans from a count that could not be read.
struct CountCase {
    const char* name;
    sim::Machine machine;
    Ops expectedOps;
    std::optional<std::uint8_t> expectedCount;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class SetWithoutFans : public testing::TestWithParam<CountCase> {};

TEST_P(SetWithoutFans, IsFalseSilentAndTouchesNoFanKey) {
    const CountCase& c = GetParam();
    FanSession session(c.machine);
    EXPECT_FALSE(setAllPercent(session.smc(), 50, FanWriteStrategy::ftstUnlock));
    EXPECT_EQ(session.standardError(), "");
    EXPECT_EQ(session.ops(), c.expectedOps);

    FanSession taking(c.machine);
    const TakenFans taken =
        takeEveryFan(taking.smc(), FanTarget::percent(50), FanWriteStrategy::ftstUnlock);
    EXPECT_EQ(taken.count, c.expectedCount);
    EXPECT_TRUE(taken.fans.empty());
    EXPECT_EQ(taking.ops(), c.expectedOps);
}

// `machine` (its fan count) followed by the unlock switch and a fan that could be set.
sim::Machine withPresentFan(MachineBuilder machine) {
    return machine.unlockSwitch().fan(0, floatFan(1200, 5000)).build();
}

INSTANTIATE_TEST_SUITE_P(
    FanCount, SetWithoutFans,
    testing::Values(
        // A count that cannot be read is tried again as the hand-back tries it.
        CountCase{"Missing", withPresentFan(MachineBuilder()), test::fourTries({"info FNum"}),
                  std::nullopt},
        CountCase{"Unreadable",
                  withPresentFan(MachineBuilder().fanCount(1).read(sim::Answer::refuse)),
                  test::fourTries(readOf("FNum")), std::nullopt},
        // Size 0: nothing to read, so no read request either.
        CountCase{"Empty", withPresentFan(MachineBuilder().key("FNum", "ui8 ")),
                  test::fourTries({"info FNum"}), std::nullopt},
        CountCase{"Zero", withPresentFan(MachineBuilder().key("FNum", "ui8 ", {0x00, 0x05})),
                  readOf("FNum"), 0}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST(SetAllPercent, FanCountIsByteZeroOnly) {
    FanSession session(MachineBuilder().key("FNum", "ui8 ", {0x03, 0x07}).build());
    EXPECT_FALSE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    EXPECT_EQ(session.standardError(),
              "SMC: invalid RPM range fan 0\nSMC: invalid RPM range fan 1\n"
              "SMC: invalid RPM range fan 2\n");
}

TEST(SetAllPercent, FailingFansAreSkippedAndTheOthersStillSet) {
    FanSession session(MachineBuilder()
                           .fanCount(3)
                           .fan(0, floatFan(1200, 5000))
                           .fan(1, {.minimum = 1000, .maximum = 2000, .modeSuffix = ""})
                           .fan(2, floatFan(1000, 3000))
                           .build());
    EXPECT_TRUE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    EXPECT_EQ(session.standardError(),
              manualOk("F0md") + "SMC: no mode key for fan 1\n" + manualOk("F2md"));
    EXPECT_EQ(floatFrom(session.key("F0tg").value), 3100);
    EXPECT_EQ(floatFrom(session.key("F1tg").value), 0);
    EXPECT_EQ(floatFrom(session.key("F2tg").value), 2000);
}

TEST(SetAllPercent, RefusedTargetWriteDoesNotStopTheNextFan) {
    FanSession session(MachineBuilder()
                           .fanCount(2)
                           .fan(0, {.minimum = 1200, .maximum = 3700, .targetSuffix = "Tg"})
                           .on("F0Tg")
                           .write(sim::Answer::refuse)
                           .fan(1, floatFan(1000, 2000))
                           .build());
    EXPECT_TRUE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    EXPECT_EQ(session.standardError(), manualOk("F0md") + "SMC: write F0Tg=2450 failed\n" +
                                           "SMC: fan 0 returned to automatic\n" + manualOk("F1md"));
    EXPECT_EQ(session.key("F0md").value[0], 0);
    EXPECT_EQ(floatFrom(session.key("F1tg").value), 1500);
    EXPECT_EQ(session.key("F1md").value[0], 1);
}

// Fans 0 to 9 have no keys here; fan 10's names are five characters long and never reach the
// SMC, so it ends with the same message without a single request.
TEST(SetAllPercent, EveryFanFailingIsFalseAndFanTenAsksNothing) {
    FanSession session(MachineBuilder().fanCount(11).build());
    EXPECT_FALSE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    std::string expectedStderr;
    Ops expectedOps = readOf("FNum");
    for (int fan = 0; fan <= 10; ++fan) {
        expectedStderr += "SMC: invalid RPM range fan " + std::to_string(fan) + "\n";
        if (fan < 10) {
            for (const char* suffix : {"Mn", "mn", "Mx", "mx", "Mn"}) {
                expectedOps.push_back("info " + fanKey(fan, suffix));
            }
        }
    }
    EXPECT_EQ(session.standardError(), expectedStderr);
    EXPECT_EQ(session.ops(), expectedOps);
}

} // namespace
} // namespace aeridon

namespace aeridon {
namespace {

using test::FanSession;
using test::MachineBuilder;

// A speed asks for itself, truncated toward zero, within the fan's range: 1000 to 2000 RPM here.
TEST(TargetForSpeed, IsTruncatedAndClampedToTheRange) {
    ControlledFan fan;
    fan.minimumRPM = 1000;
    fan.maximumRPM = 2000;
    const std::pair<double, std::int64_t> cases[] = {
        {1500, 1500},     {1500.99, 1500},   {1000, 1000},       {2000, 2000},   {1999.999, 1999},
        {999.99, 1000},   {0, 1000},         {-5, 1000},         {2000.5, 2000}, {1e20, 2000},
        {infinity, 2000}, {-infinity, 1000}, {notANumber, 1000},
    };
    for (const auto& [rpm, target] : cases) {
        EXPECT_EQ(targetFor(fan, FanTarget::rpm(rpm)), target) << rpm;
    }
    EXPECT_EQ(targetFor(fan, FanTarget::percent(29)), 1290);
}

// A speed outside the range is said once the clamped target was written; one inside it, or one
// whose target the SMC refused, is not.
TEST(TakeFanAtASpeed, SaysWhenTheSpeedWasClamped) {
    struct Case {
        double rpm;
        bool refused;
        std::string said;
    };
    const std::string manual = "SMC: manual F0md ok (attempt 1)\n";
    const Case cases[] = {
        {1500, false, manual},
        {1000.5, false, manual},
        {2500, false, manual + "aeridon: fan 0 runs from 1000 to 2000 RPM: set to 2000\n"},
        {999.5, false, manual + "aeridon: fan 0 runs from 1000 to 2000 RPM: set to 1000\n"},
        {2500, true, manual + "SMC: write F0tg=2000 failed\nSMC: fan 0 returned to automatic\n"},
    };
    for (const Case& c : cases) {
        MachineBuilder machine = MachineBuilder().fanCount(1).fan(0, {});
        if (c.refused) {
            machine.on("F0tg").write(sim::Answer::refuse);
        }
        FanSession session(machine.build());
        const auto fan =
            takeFan(session.smc(), 0, FanTarget::rpm(c.rpm), FanWriteStrategy::direct).fan;
        EXPECT_EQ(fan.has_value(), !c.refused) << c.rpm;
        EXPECT_EQ(session.standardError(), c.said) << c.rpm;
    }
}

// What fpe2 cannot say: a minimum with a fraction is held to the next whole RPM above it, never
// below the fan's own minimum; and a target past 16383 RPM, the most its 14 whole bits hold, is
// written as that, with the line that says so.
TEST(TakeFanAtASpeed, KeepsToWhatFpe2Holds) {
    struct Case {
        const char* name;
        test::Bytes minimum; // fpe2
        double maximum;      // a float
        double rpm;
        std::int64_t target;
        test::Bytes written;
        std::string said;
    };
    const std::string manual = "SMC: manual F0md ok (attempt 1)\n";
    const Case cases[] = {
        // 1200.75 RPM: 0x12c3.
        {"fraction",
         {0x12, 0xc3},
         5000,
         100,
         1201,
         {0x12, 0xc4},
         manual + "aeridon: fan 0 runs from 1201 to 5000 RPM: set to 1201\n"},
        {"whole",
         {0x12, 0xc0},
         5000,
         100,
         1200,
         {0x12, 0xc0},
         manual + "aeridon: fan 0 runs from 1200 to 5000 RPM: set to 1200\n"},
        {"cut",
         {0x12, 0xc0},
         20000,
         18000,
         18000,
         {0xff, 0xfc},
         manual + "aeridon: fan 0 set to 16383 RPM, the most F0tg holds, not 18000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FanSession session(
            MachineBuilder()
                .fanCount(1)
                .fan(0, {.minimumSuffix = "", .maximumSuffix = "", .targetSuffix = ""})
                .key("F0Mn", "fpe2", c.minimum)
                .key("F0Mx", "flt ", test::floatBytes(static_cast<float>(c.maximum)))
                .key("F0tg", "fpe2", {0x00, 0x00})
                .build());
        const auto fan =
            takeFan(session.smc(), 0, FanTarget::rpm(c.rpm), FanWriteStrategy::direct).fan;
        ASSERT_TRUE(fan.has_value());
        EXPECT_EQ(fan->targetRPM, c.target);
        EXPECT_EQ(
            test::Bytes(session.key("F0tg").value.begin(), session.key("F0tg").value.begin() + 2),
            c.written);
        EXPECT_EQ(session.standardError(), c.said);
    }
}

// The chosen fans alone are asked about: not even the range of another fan is read.
TEST(TakeFans, AsksAboutTheChosenFansAlone) {
    FanSession session(MachineBuilder()
                           .fanCount(3)
                           .fan(0, {})
                           .fan(1, {.coding = test::Coding::fpe2})
                           .fan(2, {})
                           .build());
    const TakenFans taken = takeFans(session.smc(), 3, FanSelection(std::vector<std::uint8_t>{1}),
                                     FanTarget::rpm(1234.9), FanWriteStrategy::direct);
    ASSERT_EQ(taken.fans.size(), 1U);
    EXPECT_EQ(taken.fans[0].index, 1);
    EXPECT_EQ(taken.count, std::uint8_t{3});
    for (const std::string& op : session.ops()) {
        EXPECT_TRUE(op.find(" F1") != std::string::npos) << op;
    }
    // 1234 in fpe2: 1234 x 4 = 0x1348.
    EXPECT_EQ(session.ops().back(), "write F1tg 13 48");
}

} // namespace
} // namespace aeridon
