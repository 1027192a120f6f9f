/*
 * Checks which key names the fan lookups settle on, and how the fan count is read, against small
 * simulated machines. Two tables drive most of it: each row builds a machine, opens a fresh
 * session on it, makes one call and compares both the answer and the exact requests sent. The
 * requests matter as much as the answer, since they show that a lookup stops at its first hit. The
 * remaining tests cover the building of names, fan indices too long for a key, and the general
 * search over a list of candidates.
 */
#include "fans/fan_keys.h"

#include "fan_fixture.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using test::Bytes;
using test::FanSession;
using test::MachineBuilder;
using test::Ops;

// One lookup against a machine: what it answers and which key information it asked for.
struct LookupCase {
    // Also becomes part of the test's name, so GoogleTest needs it unique within the table and
    // made of letters, digits and underscores.
    const char* name;
    sim::Machine machine;
    // Takes the session's SMC, so a row can carry any of the four lookups.
    std::function<std::optional<std::string>(SMC&)> lookup;
    // Empty when no variant is reported. The minimum and maximum rows always expect a name, since
    // those lookups fall back to one.
    std::optional<std::string> expected;
    // Every request in order. These rows hold "info" lines alone: a lookup asks whether a key
    // exists and does not read its value.
    Ops expectedOps;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

// This wrapper and the three after it fix the fan index at 0 and give the lookups one signature,
// so that the table can hold them side by side.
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

// Only the lookups are under test here: every key holds zeros.
const Bytes oneByte(1);
const Bytes twoBytes(2);
const Bytes fourBytes(4);

// A machine that reports no key at all, so a lookup has to go through both variants before it
// gives up or falls back.
sim::Machine noKeys() {
    return MachineBuilder().build();
}

class FanKeyLookup : public testing::TestWithParam<LookupCase> {};

// Comparing the requests is what proves the early stop: with both F0md and F0Md present, the
// answer F0md alone would not show whether F0Md was asked about too.
TEST_P(FanKeyLookup, AnswersTheFirstReportedVariantAndAsksNoFurther) {
    const LookupCase& c = GetParam();
    FanSession session(c.machine);
    EXPECT_EQ(c.lookup(session.smc()), c.expected);
    EXPECT_EQ(session.ops(), c.expectedOps);
}

// The mode and target rows expect the lower-case suffix to be tried first, and no answer if
// neither variant is there. In ModeLowerRefused the machine has both keys but refuses information
// on F0md, so the lookup moves on and answers F0Md after two requests.
INSTANTIATE_TEST_SUITE_P(
    Variants, FanKeyLookup,
    testing::Values(
        LookupCase{
            "ModeBothVariants",
            MachineBuilder().key("F0md", "ui8 ", oneByte).key("F0Md", "ui8 ", oneByte).build(),
            modeOf0,
            "F0md",
            {"info F0md"}},
        LookupCase{"ModeUpperOnly",
                   MachineBuilder().key("F0Md", "ui8 ", oneByte).build(),
                   modeOf0,
                   "F0Md",
                   {"info F0md", "info F0Md"}},
        LookupCase{"ModeNeither", noKeys(), modeOf0, std::nullopt, {"info F0md", "info F0Md"}},
        // A key whose key information the SMC refuses or fails counts as missing.
        LookupCase{"ModeLowerRefused",
                   MachineBuilder()
                       .key("F0md", "ui8 ", oneByte)
                       .info(sim::Answer::refuse)
                       .key("F0Md", "ui8 ", oneByte)
                       .build(),
                   modeOf0,
                   "F0Md",
                   {"info F0md", "info F0Md"}},
        LookupCase{"ModeLowerCallFails",
                   MachineBuilder()
                       .key("F0md", "ui8 ", oneByte)
                       .info(sim::Answer::fail)
                       .key("F0Md", "ui8 ", oneByte)
                       .build(),
                   modeOf0,
                   "F0Md",
                   {"info F0md", "info F0Md"}},
        LookupCase{
            "TargetBothVariants",
            MachineBuilder().key("F0tg", "flt ", fourBytes).key("F0Tg", "flt ", fourBytes).build(),
            targetOf0,
            "F0tg",
            {"info F0tg"}},
        LookupCase{"TargetUpperOnly",
                   MachineBuilder().key("F0Tg", "flt ", fourBytes).build(),
                   targetOf0,
                   "F0Tg",
                   {"info F0tg", "info F0Tg"}},
        LookupCase{"TargetNeither", noKeys(), targetOf0, std::nullopt, {"info F0tg", "info F0Tg"}},
        // Minimum and maximum try the upper-case variant first and fall back to its name.
        LookupCase{
            "MinimumBothVariants",
            MachineBuilder().key("F0Mn", "flt ", fourBytes).key("F0mn", "flt ", fourBytes).build(),
            minimumOf0,
            "F0Mn",
            {"info F0Mn"}},
        LookupCase{"MinimumLowerOnly",
                   MachineBuilder().key("F0mn", "flt ", fourBytes).build(),
                   minimumOf0,
                   "F0mn",
                   {"info F0Mn", "info F0mn"}},
        LookupCase{"MinimumNeitherDefaultsToUpper",
                   noKeys(),
                   minimumOf0,
                   "F0Mn",
                   {"info F0Mn", "info F0mn"}},
        LookupCase{
            "MaximumBothVariants",
            MachineBuilder().key("F0Mx", "flt ", fourBytes).key("F0mx", "flt ", fourBytes).build(),
            maximumOf0,
            "F0Mx",
            {"info F0Mx"}},
        LookupCase{"MaximumLowerOnly",
                   MachineBuilder().key("F0mx", "flt ", fourBytes).build(),
                   maximumOf0,
                   "F0mx",
                   {"info F0Mx", "info F0mx"}},
        LookupCase{"MaximumNeitherDefaultsToUpper",
                   noKeys(),
                   maximumOf0,
                   "F0Mx",
                   {"info F0Mx", "info F0mx"}}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// The name is built without a check on its length: index 10 gives the five characters of "F10md",
// one more than an SMC key has. Turning such indices away is left to the lookups, as the next test
// shows.
TEST(FanKeys, NamesAreFTheIndexInDecimalAndTheSuffix) {
    EXPECT_EQ(fanKeyName(0, "md"), "F0md");
    EXPECT_EQ(fanKeyName(3, "Tg"), "F3Tg");
    EXPECT_EQ(fanKeyName(10, "md"), "F10md");
}

TEST(FanKeys, FanIndexTenAndAboveHasNoKeysAndAsksTheSmcNothing) {
    // Fan 0 has keys here on purpose: a lookup that cut a large index down to 0 would find one of
    // them, and its request would show up in the trace.
    FanSession session(MachineBuilder()
                           .key("F0md", "ui8 ", oneByte)
                           .key("F0tg", "flt ", fourBytes)
                           .key("F0Ac", "flt ", fourBytes)
                           .build());
    // 10 is the first index with two digits and 99 the last.
    for (std::int64_t index : {10, 11, 99}) {
        EXPECT_EQ(fanModeKey(session.smc(), index), std::nullopt) << index;
        EXPECT_EQ(fanTargetKey(session.smc(), index), std::nullopt) << index;
        // Minimum and maximum still answer with the upper-case name, such as "F11Mn" for index 11,
        // though no SMC key can bear it. Callers therefore cannot take a returned name as proof
        // that the key exists.
        EXPECT_EQ(fanMinimumKey(session.smc(), index), fanKeyName(index, "Mn")) << index;
        EXPECT_EQ(fanMaximumKey(session.smc(), index), fanKeyName(index, "Mx")) << index;
    }
    // The trace covers the whole session, so this one check speaks for all twelve lookups of the
    // loop.
    EXPECT_EQ(session.ops(), Ops{});
}

// One session serves both halves. The trace keeps growing, so the second list of requests can only
// match exactly because the empty search before it sent nothing.
TEST(FanKeys, FirstExistingKeyStopsAtTheFirstHitAndAnEmptyListAsksNothing) {
    FanSession session(MachineBuilder().fanCount(1).unlockSwitch().build());
    const std::vector<std::string> none;
    EXPECT_EQ(firstExistingKey(session.smc(), none), std::nullopt);
    EXPECT_EQ(session.ops(), Ops{});

    // F0md is missing, as the machine has a fan count but no fan keys. Ftst is the hit, and FNum,
    // though it exists, stands behind it and must not be asked about.
    const std::vector<std::string> candidates{"F0md", "Ftst", "FNum"};
    EXPECT_EQ(firstExistingKey(session.smc(), candidates), "Ftst");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(session.ops(), (Ops{"info F0md", "info Ftst"}));
}

// The fan count as every command takes it: byte 0 of FNum, 0 on a Mac without fans, absent when
// it cannot be read.
struct CountCase {
    const char* name;
    sim::Machine machine;
    // Zero and empty are different answers: zero is a count that was read, empty means that no
    // count could be had.
    std::optional<std::uint8_t> expected;
    // Shows how far the reading got: "info FNum" alone when the key is missing or has size 0, both
    // requests when there was something to read.
    Ops expectedOps;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class ReadFanCount : public testing::TestWithParam<CountCase> {};

// Standard error must stay empty even in the rows that fail: the function reports failure through
// its empty result alone, and prints no message of its own.
TEST_P(ReadFanCount, IsByteZeroOfFNumWhenItCanBeRead) {
    const CountCase& c = GetParam();
    FanSession session(c.machine);
    EXPECT_EQ(readFanCount(session.smc()), c.expected);
    EXPECT_EQ(session.ops(), c.expectedOps);
    EXPECT_EQ(session.standardError(), "");
}

// The rows with two bytes pin down that only the first one counts: 0x03 0x07 gives 3, not 775 as a
// 16-bit number would, and 0x00 0x05 gives 0. 255 is the largest count one byte can hold.
INSTANTIATE_TEST_SUITE_P(
    FanCount, ReadFanCount,
    testing::Values(
        CountCase{"One", MachineBuilder().fanCount(1).build(), 1, {"info FNum", "read FNum"}},
        CountCase{
            "TheMost", MachineBuilder().fanCount(255).build(), 255, {"info FNum", "read FNum"}},
        CountCase{"FurtherBytesIgnored",
                  MachineBuilder().key("FNum", "ui16", {0x03, 0x07}).build(),
                  3,
                  {"info FNum", "read FNum"}},
        CountCase{"Zero", MachineBuilder().fanCount(0).build(), 0, {"info FNum", "read FNum"}},
        CountCase{"ZeroWithMoreBytes",
                  MachineBuilder().key("FNum", "ui8 ", {0x00, 0x05}).build(),
                  0,
                  {"info FNum", "read FNum"}},
        // Size 0: nothing to read, so no read request either.
        CountCase{
            "Empty", MachineBuilder().key("FNum", "ui8 ").build(), std::nullopt, {"info FNum"}},
        CountCase{"Unreadable",
                  MachineBuilder().fanCount(2).read(sim::Answer::refuse).build(),
                  std::nullopt,
                  {"info FNum", "read FNum"}},
        CountCase{"Missing", noKeys(), std::nullopt, {"info FNum"}}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

} // namespace
} // namespace aeridon
