#include "fans/fan_keys.h"

#include "fan_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using test::FanSession;
using test::machineWith;
using test::Ops;

// One lookup against a machine: what it answers and which key information it asked for.
struct LookupCase {
    const char* name;
    std::string keys;
    std::function<std::optional<std::string>(SMC&)> lookup;
    std::optional<std::string> expected;
    Ops expectedOps;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

std::optional<std::string> modeOf0(SMC& smc) {
    return fanModeKey(smc, 0);
}
std::optional<std::string> targetOf0(SMC& smc) {
    return fanTargetKey(smc, 0);
}
std::optional<std::string> minimumOf0(SMC& smc) {
    return fanMinimumKey(smc, 0);
}
std::optional<std::string> maximumOf0(SMC& smc) {
    return fanMaximumKey(smc, 0);
}
std::optional<std::string> speedTypeOf1(SMC& smc) {
    return fanSpeedType(smc, 1);
}

const std::string modeLower = R"({"key": "F0md", "type": "ui8 ", "value": "00"})";
const std::string modeUpper = R"({"key": "F0Md", "type": "ui8 ", "value": "00"})";

class FanKeyLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(FanKeyLookup, AnswersTheFirstReportedVariantAndAsksNoFurther) {
    const LookupCase& c = GetParam();
    FanSession session(machineWith(c.keys));
    EXPECT_EQ(c.lookup(session.smc), c.expected);
    EXPECT_EQ(session.ops(), c.expectedOps);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, FanKeyLookup,
    testing::Values(
        LookupCase{"ModeBothVariants", modeLower + "," + modeUpper, modeOf0, "F0md", {"info F0md"}},
        LookupCase{"ModeUpperOnly", modeUpper, modeOf0, "F0Md", {"info F0md", "info F0Md"}},
        LookupCase{"ModeNeither", "", modeOf0, std::nullopt, {"info F0md", "info F0Md"}},
        // A key whose key information the SMC refuses or fails counts as missing.
        LookupCase{"ModeLowerRefused",
                   R"({"key": "F0md", "type": "ui8 ", "value": "00", "info": "refuse"},)" +
                       modeUpper,
                   modeOf0,
                   "F0Md",
                   {"info F0md", "info F0Md"}},
        LookupCase{"ModeLowerCallFails",
                   R"({"key": "F0md", "type": "ui8 ", "value": "00", "info": "fail"},)" + modeUpper,
                   modeOf0,
                   "F0Md",
                   {"info F0md", "info F0Md"}},
        LookupCase{"TargetBothVariants",
                   R"({"key": "F0tg", "type": "flt ", "size": 4},
                      {"key": "F0Tg", "type": "flt ", "size": 4})",
                   targetOf0,
                   "F0tg",
                   {"info F0tg"}},
        LookupCase{"TargetUpperOnly",
                   R"({"key": "F0Tg", "type": "flt ", "size": 4})",
                   targetOf0,
                   "F0Tg",
                   {"info F0tg", "info F0Tg"}},
        LookupCase{"TargetNeither", "", targetOf0, std::nullopt, {"info F0tg", "info F0Tg"}},
        // Minimum and maximum try the upper-case variant first and fall back to its name.
        LookupCase{"MinimumBothVariants",
                   R"({"key": "F0Mn", "type": "flt ", "size": 4},
                      {"key": "F0mn", "type": "flt ", "size": 4})",
                   minimumOf0,
                   "F0Mn",
                   {"info F0Mn"}},
        LookupCase{"MinimumLowerOnly",
                   R"({"key": "F0mn", "type": "flt ", "size": 4})",
                   minimumOf0,
                   "F0mn",
                   {"info F0Mn", "info F0mn"}},
        LookupCase{
            "MinimumNeitherDefaultsToUpper", "", minimumOf0, "F0Mn", {"info F0Mn", "info F0mn"}},
        LookupCase{"MaximumBothVariants",
                   R"({"key": "F0Mx", "type": "flt ", "size": 4},
                      {"key": "F0mx", "type": "flt ", "size": 4})",
                   maximumOf0,
                   "F0Mx",
                   {"info F0Mx"}},
        LookupCase{"MaximumLowerOnly",
                   R"({"key": "F0mx", "type": "flt ", "size": 4})",
                   maximumOf0,
                   "F0mx",
                   {"info F0Mx", "info F0mx"}},
        LookupCase{
            "MaximumNeitherDefaultsToUpper", "", maximumOf0, "F0Mx", {"info F0Mx", "info F0mx"}},
        // The actual-speed key gives its type, not its name; "Ac" wins over "ac".
        LookupCase{"SpeedTypeBothVariantsUpperWins",
                   R"({"key": "F1Ac", "type": "fpe2", "size": 2},
                      {"key": "F1ac", "type": "flt ", "size": 4})",
                   speedTypeOf1,
                   "fpe2",
                   {"info F1Ac"}},
        LookupCase{"SpeedTypeLowerOnly",
                   R"({"key": "F1ac", "type": "flt ", "size": 4})",
                   speedTypeOf1,
                   "flt ",
                   {"info F1Ac", "info F1ac"}},
        LookupCase{"SpeedTypeNeitherIsEmpty", "", speedTypeOf1, "", {"info F1Ac", "info F1ac"}}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST(FanKeys, NamesAreFTheIndexInDecimalAndTheSuffix) {
    EXPECT_EQ(fanKeyName(0, "md"), "F0md");
    EXPECT_EQ(fanKeyName(3, "Tg"), "F3Tg");
    EXPECT_EQ(fanKeyName(10, "md"), "F10md");
}

TEST(FanKeys, FanIndexTenAndAboveHasNoKeysAndAsksTheSmcNothing) {
    FanSession session(machineWith(R"({"key": "F0md", "type": "ui8 ", "value": "00"},
                                      {"key": "F0tg", "type": "flt ", "size": 4},
                                      {"key": "F0Ac", "type": "flt ", "size": 4})"));
    for (std::int64_t index : {10, 11, 99}) {
        EXPECT_EQ(fanModeKey(session.smc, index), std::nullopt) << index;
        EXPECT_EQ(fanTargetKey(session.smc, index), std::nullopt) << index;
        EXPECT_EQ(fanSpeedType(session.smc, index), "") << index;
        EXPECT_EQ(fanMinimumKey(session.smc, index), fanKeyName(index, "Mn")) << index;
        EXPECT_EQ(fanMaximumKey(session.smc, index), fanKeyName(index, "Mx")) << index;
    }
    EXPECT_EQ(session.ops(), Ops{});
}

TEST(FanKeys, FirstExistingKeyStopsAtTheFirstHitAndAnEmptyListAsksNothing) {
    FanSession session(machineWith(R"({"key": "FNum", "type": "ui8 ", "value": "01"},
                                      {"key": "Ftst", "type": "ui8 ", "value": "00"})"));
    const std::vector<std::string> none;
    EXPECT_EQ(firstExistingKey(session.smc, none), std::nullopt);
    EXPECT_EQ(session.ops(), Ops{});

    const std::vector<std::string> candidates{"F0md", "Ftst", "FNum"};
    EXPECT_EQ(firstExistingKey(session.smc, candidates), "Ftst");
    EXPECT_EQ(session.ops(), (Ops{"info F0md", "info Ftst"}));
}

} // namespace
} // namespace aeridon
