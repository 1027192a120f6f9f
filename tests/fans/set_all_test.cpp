#include "fans/set_all.h"

#include "fan_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>

namespace aeridon {
namespace {

using test::concat;
using test::confirmedAttempt;
using test::FanSession;
using test::floatHex;
using test::ftstUnlockOps;
using test::machineWith;
using test::Ops;
using test::pollOf;
using test::readOf;
using test::writeOf;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

std::string join(std::initializer_list<std::string> entries) {
    std::string text;
    for (const std::string& entry : entries) {
        if (!entry.empty()) {
            text += (text.empty() ? "" : ",") + entry;
        }
    }
    return text;
}

std::string entry(const std::string& key, const std::string& type, const std::string& value,
                  const std::string& extra = "") {
    return R"({"key": ")" + key + R"(", "type": ")" + type + R"(", "value": ")" + value + "\"" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

std::string fanCount(const std::string& value) {
    return entry("FNum", "ui8 ", value);
}
std::string fanKey(int fan, const std::string& suffix) {
    return "F" + std::to_string(fan) + suffix;
}
std::string speedKey(int fan, const std::string& type = "flt ", const std::string& suffix = "Ac") {
    return entry(fanKey(fan, suffix), type, "00 00 00 00");
}
std::string rangeKeys(int fan, float minimum, float maximum) {
    return join({entry(fanKey(fan, "Mn"), "flt ", floatHex(minimum)),
                 entry(fanKey(fan, "Mx"), "flt ", floatHex(maximum))});
}
std::string modeKey(int fan, const std::string& suffix = "md", const std::string& extra = "") {
    return entry(fanKey(fan, suffix), "ui8 ", "00", extra);
}
std::string targetKey(int fan, const std::string& suffix = "tg", const std::string& extra = "") {
    return entry(fanKey(fan, suffix), "flt ", "00 00 00 00", extra);
}
// A fan whose keys all exist under their first variants, with float speeds.
std::string floatFan(int fan, float minimum, float maximum) {
    return join({speedKey(fan), rangeKeys(fan, minimum, maximum), modeKey(fan), targetKey(fan)});
}
std::string oneFloatFan(float minimum, float maximum) {
    return machineWith(join({fanCount("01"), floatFan(0, minimum, maximum)}));
}

// The requests for fan n from the type lookup to the mode key lookup, all keys present.
Ops rangeOps(int fan) {
    const std::string n = std::to_string(fan);
    return concat({{"info F" + n + "Ac", "info F" + n + "Mn", "info F" + n + "Mx"},
                   readOf("F" + n + "Mn"),
                   readOf("F" + n + "Mx"),
                   {"info F" + n + "md"}});
}

Ops targetWriteOps(int fan, float target) {
    const std::string key = fanKey(fan, "tg");
    return concat({{"info " + key, "info " + key}, writeOf(key, floatHex(target))});
}

std::string manualOk(const std::string& key) {
    return "SMC: manual " + key + " ok (attempt 1)\n";
}

TEST(SetAllPercent, OneFanUnderDirectMakesTheseRequestsInOrder) {
    FanSession session(oneFloatFan(1200, 5000));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(setAllPercent(session.smc, 50, FanWriteStrategy::direct));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), manualOk("F0md"));
    EXPECT_EQ(session.ops(), concat({readOf("FNum"), rangeOps(0), confirmedAttempt("F0md"),
                                     targetWriteOps(0, 3100)}));
    EXPECT_EQ(session.pauseUs(), 0u);
}

TEST(SetAllPercent, OneFanUnderFtstUnlockMakesTheseRequestsInOrder) {
    FanSession session(
        machineWith(join({fanCount("01"), entry("Ftst", "ui8 ", "00"), floatFan(0, 1200, 5000)})));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(setAllPercent(session.smc, 50, FanWriteStrategy::ftstUnlock));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), manualOk("F0md"));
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
    FanSession session(machineWith(join({fanCount("02"), entry("Ftst", "ui8 ", "00"),
                                         floatFan(0, 1200, 5000), floatFan(1, 1000, 2000)})));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(setAllPercent(session.smc, 50, FanWriteStrategy::ftstUnlock));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), manualOk("F0md") + manualOk("F1md"));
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
    std::string machine;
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
    testing::internal::CaptureStderr();
    EXPECT_EQ(setAllPercent(session.smc, c.percent, FanWriteStrategy::direct), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expectedStderr);
    const Ops ops = session.ops();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), c.expectedLastOp);
}

FanCase written(const char* name, double percent, float minimum, float maximum, float target) {
    return {name,
            oneFloatFan(minimum, maximum),
            percent,
            true,
            manualOk("F0md"),
            "write F0tg " + floatHex(target)};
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

// A fan that cannot be handled is reported and left; the last request shows where it stopped.
INSTANTIATE_TEST_SUITE_P(
    Failures, SetOneFan,
    testing::Values(
        // The maximum is not read once the minimum is unreadable.
        FanCase{
            "UnreadableMinimum",
            machineWith(join({fanCount("01"), speedKey(0),
                              entry("F0Mn", "flt ", floatHex(1200), R"("read": "refuse")"),
                              entry("F0Mx", "flt ", floatHex(5000)), modeKey(0), targetKey(0)})),
            50, false, invalidRange, "read F0Mn"},
        // Neither F0Mn nor F0mn: F0Mn is read all the same, and its lookup fails.
        FanCase{
            "NoMinimumKey",
            machineWith(join({fanCount("01"), speedKey(0), entry("F0Mx", "flt ", floatHex(5000)),
                              modeKey(0), targetKey(0)})),
            50, false, invalidRange, "info F0Mn"},
        FanCase{
            "UnreadableMaximum",
            machineWith(join({fanCount("01"), speedKey(0), entry("F0Mn", "flt ", floatHex(1200)),
                              entry("F0Mx", "flt ", floatHex(5000), R"("read": "refuse")"),
                              modeKey(0), targetKey(0)})),
            50, false, invalidRange, "read F0Mx"},
        // No mode key lookup once the range is invalid.
        FanCase{"MinimumEqualsMaximum", oneFloatFan(3000, 3000), 50, false, invalidRange,
                "read F0Mx"},
        FanCase{"MinimumAboveMaximum", oneFloatFan(5000, 1200), 50, false, invalidRange,
                "read F0Mx"},
        FanCase{
            "UndecodableMaximum",
            machineWith(join({fanCount("01"), speedKey(0), entry("F0Mn", "flt ", floatHex(1200)),
                              entry("F0Mx", "flt ", "00 41 9c 46"), modeKey(0), targetKey(0)})),
            50, false, invalidRange, "read F0Mx"},
        // Both values are read before either is decoded.
        FanCase{
            "UndecodableMinimum",
            machineWith(join({fanCount("01"), speedKey(0), entry("F0Mn", "flt ", "05"),
                              entry("F0Mx", "flt ", floatHex(5000)), modeKey(0), targetKey(0)})),
            50, false, invalidRange, "read F0Mx"},
        FanCase{"NoModeKey",
                machineWith(join({fanCount("01"), speedKey(0), rangeKeys(0, 1200, 5000),
                                  targetKey(0)})),
                50, false, "SMC: no mode key for fan 0\n", "info F0Md"},
        // Manual-mode entry reports for itself; the target key is never looked up.
        FanCase{"ManualModeNotConfirmed",
                machineWith(join({fanCount("01"), speedKey(0), rangeKeys(0, 1200, 5000),
                                  modeKey(0, "md", R"("write": "ignore")"), targetKey(0)})),
                50, false, "SMC: failed to enter manual mode via F0md\n", "pause 100000"},
        FanCase{
            "NoTargetKey",
            machineWith(join({fanCount("01"), speedKey(0), rangeKeys(0, 1200, 5000), modeKey(0)})),
            50, false, manualOk("F0md") + "SMC: no target key for fan 0\n", "info F0Tg"},
        FanCase{"TargetWriteRefused",
                machineWith(join({fanCount("01"), speedKey(0), rangeKeys(0, 1200, 3700), modeKey(0),
                                  targetKey(0, "Tg", R"("write": "refuse")")})),
                50, false, manualOk("F0md") + "SMC: write F0Tg=2450 failed\n",
                "write F0Tg " + floatHex(2450)},
        // A target key of size 0 gets no bytes, and writeKey refuses it.
        FanCase{"TargetKeyOfSizeZero",
                machineWith(join({fanCount("01"), speedKey(0), rangeKeys(0, 1200, 5000), modeKey(0),
                                  R"({"key": "F0tg", "type": "flt ", "size": 0})"})),
                50, false, manualOk("F0md") + "SMC: write F0tg=3100 failed\n", "info F0tg"}),
    [](const testing::TestParamInfo<FanCase>& info) { return info.param.name; });

// Minimum and maximum are decoded with the actual-speed key's type, whatever their own types;
// the target is encoded with the target key's own type and size. fpe2 12 c0 is 1200, 4e 20 is
// 5000; read as floats, the same bytes are close to 0.
std::string codedFan(const std::string& speedKeys, const std::string& rangeType,
                     const std::string& minimum, const std::string& maximum,
                     const std::string& target) {
    return machineWith(join({fanCount("01"), speedKeys, entry("F0Mn", rangeType, minimum),
                             entry("F0Mx", rangeType, maximum), modeKey(0), target}));
}

const std::string floatTarget = targetKey(0);
const std::string fpe2Minimum = "12 c0 00 00";
const std::string fpe2Maximum = "4e 20 00 00";

INSTANTIATE_TEST_SUITE_P(
    Coding, SetOneFan,
    testing::Values(
        FanCase{"UpperActualKeyTypeDecodes",
                codedFan(speedKey(0), "fpe2", floatHex(1200), floatHex(5000), floatTarget), 50,
                true, manualOk("F0md"), "write F0tg " + floatHex(3100)},
        FanCase{"LowerActualKeyTypeDecodes",
                codedFan(speedKey(0, "flt ", "ac"), "fpe2", floatHex(1200), floatHex(5000),
                         floatTarget),
                50, true, manualOk("F0md"), "write F0tg " + floatHex(3100)},
        FanCase{"UpperActualKeyWinsOverLower",
                codedFan(join({speedKey(0, "fpe2"), speedKey(0, "flt ", "ac")}), "flt ",
                         fpe2Minimum, fpe2Maximum, floatTarget),
                50, true, manualOk("F0md"), "write F0tg " + floatHex(3100)},
        FanCase{"NoActualKeyDecodesAsNonFloat",
                codedFan("", "flt ", fpe2Minimum, fpe2Maximum, floatTarget), 50, true,
                manualOk("F0md"), "write F0tg " + floatHex(3100)},
        // 3100 x 4 = 0x3070.
        FanCase{"Fpe2TargetKeyGetsTwoBytes",
                codedFan(speedKey(0), "flt ", floatHex(1200), floatHex(5000),
                         R"({"key": "F0tg", "type": "fpe2", "size": 2})"),
                50, true, manualOk("F0md"), "write F0tg 30 70"},
        FanCase{"EightByteFloatTargetGetsZerosAfterTheFloat",
                codedFan(speedKey(0), "flt ", floatHex(1200), floatHex(5000),
                         R"({"key": "F0tg", "type": "flt ", "size": 8})"),
                50, true, manualOk("F0md"), "write F0tg " + floatHex(3100) + " 00 00 00 00"},
        FanCase{"TwoByteFloatTargetGetsTheLowBytes",
                codedFan(speedKey(0), "flt ", floatHex(1200), floatHex(5000),
                         R"({"key": "F0tg", "type": "flt ", "size": 2})"),
                50, true, manualOk("F0md"), "write F0tg 00 c0"}),
    [](const testing::TestParamInfo<FanCase>& info) { return info.param.name; });

// An unreadable, empty or zero fan count ends the command before any fan key is asked about.
struct CountCase {
    const char* name;
    std::string machine;
    Ops expectedOps;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class SetWithoutFans : public testing::TestWithParam<CountCase> {};

TEST_P(SetWithoutFans, IsFalseSilentAndTouchesNoFanKey) {
    const CountCase& c = GetParam();
    FanSession session(c.machine);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setAllPercent(session.smc, 50, FanWriteStrategy::ftstUnlock));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(session.ops(), c.expectedOps);
}

const std::string presentFan = join({entry("Ftst", "ui8 ", "00"), floatFan(0, 1200, 5000)});

INSTANTIATE_TEST_SUITE_P(
    FanCount, SetWithoutFans,
    testing::Values(
        CountCase{"Missing", machineWith(presentFan), {"info FNum"}},
        CountCase{
            "Unreadable",
            machineWith(join({entry("FNum", "ui8 ", "01", R"("read": "refuse")"), presentFan})),
            readOf("FNum")},
        // Size 0: nothing to read, so no read request either.
        CountCase{"Empty",
                  machineWith(join({R"({"key": "FNum", "type": "ui8 ", "size": 0})", presentFan})),
                  {"info FNum"}},
        CountCase{"Zero", machineWith(join({fanCount("00 05"), presentFan})), readOf("FNum")}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST(SetAllPercent, FanCountIsByteZeroOnly) {
    FanSession session(machineWith(fanCount("03 07")));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setAllPercent(session.smc, 50, FanWriteStrategy::direct));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SMC: invalid RPM range fan 0\nSMC: invalid RPM range fan 1\n"
              "SMC: invalid RPM range fan 2\n");
}

TEST(SetAllPercent, FailingFansAreSkippedAndTheOthersStillSet) {
    FanSession session(
        machineWith(join({fanCount("03"), floatFan(0, 1200, 5000), speedKey(1),
                          rangeKeys(1, 1000, 2000), targetKey(1), floatFan(2, 1000, 3000)})));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(setAllPercent(session.smc, 50, FanWriteStrategy::direct));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              manualOk("F0md") + "SMC: no mode key for fan 1\n" + manualOk("F2md"));
    EXPECT_EQ(test::storedFloat(session.key("F0tg")), 3100);
    EXPECT_EQ(test::storedFloat(session.key("F1tg")), 0);
    EXPECT_EQ(test::storedFloat(session.key("F2tg")), 2000);
}

TEST(SetAllPercent, RefusedTargetWriteDoesNotStopTheNextFan) {
    FanSession session(
        machineWith(join({fanCount("02"), speedKey(0), rangeKeys(0, 1200, 3700), modeKey(0),
                          targetKey(0, "Tg", R"("write": "refuse")"), floatFan(1, 1000, 2000)})));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(setAllPercent(session.smc, 50, FanWriteStrategy::direct));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              manualOk("F0md") + "SMC: write F0Tg=2450 failed\n" + manualOk("F1md"));
    EXPECT_EQ(test::storedFloat(session.key("F1tg")), 1500);
}

// Fans 0 to 9 have no keys here; fan 10's names are five characters long and never reach the
// SMC, so it ends with the same message without a single request.
TEST(SetAllPercent, EveryFanFailingIsFalseAndFanTenAsksNothing) {
    FanSession session(machineWith(fanCount("0b")));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setAllPercent(session.smc, 50, FanWriteStrategy::direct));
    std::string expectedStderr;
    Ops expectedOps = readOf("FNum");
    for (int fan = 0; fan <= 10; ++fan) {
        expectedStderr += "SMC: invalid RPM range fan " + std::to_string(fan) + "\n";
        if (fan < 10) {
            for (const char* suffix : {"Ac", "ac", "Mn", "mn", "Mx", "mx", "Mn"}) {
                expectedOps.push_back("info " + fanKey(fan, suffix));
            }
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expectedStderr);
    EXPECT_EQ(session.ops(), expectedOps);
}

} // namespace
} // namespace aeridon
