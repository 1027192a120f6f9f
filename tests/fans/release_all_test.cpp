#include "fans/release_all.h"

#include "fan_fixture.h"
#include "support/bytes.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace aeridon {
namespace {

using test::Bytes;
using test::concat;
using test::FanSession;
using test::fourTries;
using test::MachineBuilder;
using test::Ops;
using test::readOf;
using test::writeOf;

// Releasing one key that exists under the variant tried first: the lookup, keyInfo for the
// size, then writeKey of that many zero bytes.
Ops cleared(const std::string& key, const std::string& zeros) {
    return concat({{"info " + key, "info " + key}, writeOf(key, zeros)});
}

// Taking a mode key out of manual mode: the lookup, keyInfo for the size, writeKey of that many
// zero bytes, then the read-back that confirms it, through the size asked before.
Ops released(const std::string& key, const std::string& zeros) {
    return concat({cleared(key, zeros), {"read " + key}});
}

const Ops ftstCleared{"info Ftst", "info Ftst", "info Ftst", "write Ftst 00"};
const Ops readFanCount{"info FNum", "read FNum"};

struct ReleaseCase {
    const char* name;
    sim::Machine machine;
    FanWriteStrategy strategy;
    bool expected;
    Ops expectedOps; // pauses included
    std::string expectedStderr = "";

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }
};

class ReleaseAll : public testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseAll, WritesZerosAndTriesAgainWhatFails) {
    const ReleaseCase& c = GetParam();
    FanSession session(c.machine);
    EXPECT_EQ(handBack(session.smc(), c.strategy, nullptr).anyWritten, c.expected);
    EXPECT_EQ(session.standardError(), c.expectedStderr);
    EXPECT_EQ(session.ops(), c.expectedOps);
}

// Fan 0 in manual mode: a two-byte mode key holding 01 01, a float target key holding 3100.
MachineBuilder& fan0(MachineBuilder& machine) {
    return machine.key("F0md", "ui16", {0x01, 0x01}).key("F0tg", "flt ", test::floatBytes(3100));
}
// Fan 1 in manual mode: a one-byte mode key, an fpe2 target key holding 3100.
MachineBuilder& fan1(MachineBuilder& machine) {
    return machine.key("F1md", "ui8 ", {0x01}).key("F1tg", "fpe2", test::fpe2Bytes(3100));
}
// Both fans, with "Ftst" set as a run under ftstUnlock leaves it.
sim::Machine twoFans() {
    return fan1(fan0(MachineBuilder().fanCount(2).key("Ftst", "ui8 ", {0x01}))).build();
}
const Ops fan0Cleared = concat({released("F0md", "00 00"), cleared("F0tg", "00 00 00 00")});
const Ops fan1Cleared = concat({released("F1md", "00"), cleared("F1tg", "00 00")});

INSTANTIATE_TEST_SUITE_P(
    Writes, ReleaseAll,
    testing::Values(
        // Mode before target, fan by fan; Ftst, though present, is left alone.
        ReleaseCase{"TwoFansDirect", twoFans(), FanWriteStrategy::direct, true,
                    concat({readFanCount, fan0Cleared, fan1Cleared})},
        ReleaseCase{"TwoFansFtstUnlockEndsWithFtst", twoFans(), FanWriteStrategy::ftstUnlock, true,
                    concat({readFanCount, fan0Cleared, fan1Cleared, ftstCleared})},
        // The second variants are found after the first is asked about.
        ReleaseCase{"UpperCaseVariants",
                    MachineBuilder()
                        .fanCount(1)
                        .key("F0Md", "ui8 ", {0x01})
                        .key("F0Tg", "flt ", test::floatBytes(3100))
                        .build(),
                    FanWriteStrategy::direct, true,
                    concat({readFanCount,
                            {"info F0md"},
                            released("F0Md", "00"),
                            {"info F0tg"},
                            cleared("F0Tg", "00 00 00 00")})},
        // A mode key that answers "no such key" to every try may be gone for a while only: a fan
        // whose target reads other than 0 keeps it, since manual mode may be running the fan at
        // it. A fan without a target key has none to clear, once it was asked for again.
        ReleaseCase{"FanWithoutModeKeyOrWithoutTargetKey",
                    MachineBuilder()
                        .fanCount(2)
                        .key("F0tg", "flt ", test::floatBytes(3100))
                        .key("F1md", "ui8 ", {0x01})
                        .build(),
                    FanWriteStrategy::direct, true,
                    concat({readFanCount,
                            fourTries({"info F0md", "info F0Md", "info FS! "}),
                            {"info F0tg"},
                            readOf("F0tg"),
                            released("F1md", "00"),
                            fourTries({"info F1tg", "info F1Tg"})}),
                    "SMC: fan 0 may still be in manual mode\n"},
        // A target of 0 holds no fan at a speed: nothing to keep, nothing to clear.
        ReleaseCase{"FanWithoutModeKeyWhoseTargetReadsZero",
                    MachineBuilder().fanCount(1).key("F0tg", "flt ", Bytes(4)).build(),
                    FanWriteStrategy::direct, false,
                    concat({readFanCount,
                            fourTries({"info F0md", "info F0Md", "info FS! "}),
                            {"info F0tg"},
                            readOf("F0tg")})},
        // Only byte 0 of FNum counts: three fans, none of which has keys.
        ReleaseCase{
            "DirectWithoutFanKeysIsFalse",
            MachineBuilder().key("FNum", "ui16", {0x03, 0x07}).key("Ftst", "ui8 ", {0x01}).build(),
            FanWriteStrategy::direct, false,
            [] {
                Ops ops = readFanCount;
                for (const std::string n : {"0", "1", "2"}) {
                    test::append(
                        ops, fourTries({"info F" + n + "md", "info F" + n + "Md", "info FS! "}));
                    test::append(ops, fourTries({"info F" + n + "tg", "info F" + n + "Tg"}));
                }
                return ops;
            }()},
        // Fan 10's keys are five characters long: nothing is asked or written for it.
        ReleaseCase{
            "FanTenHasNoKeys", fan0(MachineBuilder().fanCount(11)).build(),
            FanWriteStrategy::direct, true,
            [] {
                Ops ops = concat({readFanCount, fan0Cleared});
                for (int fan = 1; fan <= 9; ++fan) {
                    const std::string n = std::to_string(fan);
                    test::append(
                        ops, fourTries({"info F" + n + "md", "info F" + n + "Md", "info FS! "}));
                    test::append(ops, fourTries({"info F" + n + "tg", "info F" + n + "Tg"}));
                }
                return ops;
            }()}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Results, ReleaseAll,
    testing::Values(
        ReleaseCase{"MissingFanCountIsFalseAndLeavesFtst",
                    fan0(MachineBuilder().key("Ftst", "ui8 ", {0x01})).build(),
                    FanWriteStrategy::ftstUnlock, false, fourTries({"info FNum"})},
        ReleaseCase{"ZeroFanCountIsFalseAndLeavesFtst",
                    fan0(MachineBuilder().fanCount(0).key("Ftst", "ui8 ", {0x01})).build(),
                    FanWriteStrategy::ftstUnlock, false, readFanCount},
        ReleaseCase{"EmptyFanCountIsFalseAndLeavesFtst",
                    fan0(MachineBuilder().key("FNum", "ui8 ").key("Ftst", "ui8 ", {0x01})).build(),
                    FanWriteStrategy::ftstUnlock, false, fourTries({"info FNum"})},
        // One write succeeding is enough, whichever it is.
        ReleaseCase{"OnlyTheFtstWriteSucceeds",
                    MachineBuilder()
                        .fanCount(1)
                        .key("Ftst", "ui8 ", {0x01})
                        .key("F0md", "ui8 ", {0x00})
                        .write(sim::Answer::refuse)
                        .key("F0tg", "flt ", Bytes(4))
                        .write(sim::Answer::fail)
                        .build(),
                    FanWriteStrategy::ftstUnlock, true,
                    concat({readFanCount,
                            released("F0md", "00"),
                            {"info F0tg", "info F0tg"},
                            fourTries(writeOf("F0tg", "00 00 00 00")),
                            ftstCleared})},
        ReleaseCase{
            "OnlyOneTargetWriteFails",
            fan1(fan0(MachineBuilder().fanCount(2))).on("F1tg").write(sim::Answer::refuse).build(),
            FanWriteStrategy::direct, true,
            concat({readFanCount,
                    fan0Cleared,
                    released("F1md", "00"),
                    {"info F1tg", "info F1tg"},
                    fourTries(writeOf("F1tg", "00 00"))})},
        // A Mac whose SMC answers "no such key" for Ftst at every try has none to lock again: the
        // fan that reads automatic is back, though every write was refused.
        ReleaseCase{"NoFtstOnTheMacIsNothingToLock",
                    MachineBuilder()
                        .fanCount(1)
                        .key("F0md", "ui8 ", {0x00})
                        .write(sim::Answer::refuse)
                        .key("F0tg", "flt ", Bytes(4))
                        .write(sim::Answer::refuse)
                        .build(),
                    FanWriteStrategy::ftstUnlock, false,
                    concat({readFanCount,
                            released("F0md", "00"),
                            {"info F0tg", "info F0tg"},
                            fourTries(writeOf("F0tg", "00 00 00 00")),
                            fourTries({"info Ftst"})})},
        // A Ftst whose key information is refused, rather than unknown, may be there: the unlock
        // may be open, and is said to be.
        ReleaseCase{"FtstRefusedIsNotMissing",
                    MachineBuilder()
                        .fanCount(1)
                        .key("F0md", "ui8 ", {0x01})
                        .key("F0tg", "flt ", Bytes(4))
                        .key("Ftst", "ui8 ", {0x01})
                        .info(sim::Answer::refuse)
                        .build(),
                    FanWriteStrategy::ftstUnlock, true,
                    concat({readFanCount,
                            released("F0md", "00"),
                            {"info F0tg", "info F0tg"},
                            writeOf("F0tg", "00 00 00 00"),
                            fourTries({"info Ftst"})}),
                    "SMC: could not write Ftst back to 0\n"},
        // A key of size 0 has no room for zeros: no write is tried, and it counts as none.
        ReleaseCase{
            "SizeZeroTargetCountsAsAFailedWrite",
            MachineBuilder().fanCount(1).key("F0md", "ui8 ", {0x01}).key("F0tg", "flt ").build(),
            FanWriteStrategy::direct, true,
            concat({readFanCount, released("F0md", "00"), {"info F0tg", "info F0tg"}})}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

const std::string stillManual = "SMC: fan 0 is still in manual mode\n";
const std::string mayBeManual = "SMC: fan 0 may still be in manual mode\n";

// A mode write of 0 refused, and then the read-back: four tries.
const Ops f0mdRefusedFourTimes = fourTries(concat({writeOf("F0md", "00 00"), {"read F0md"}}));

// A target is cleared only under a fan that has left manual mode: clearing it under a fan that
// stays there would stop that fan.
INSTANTIATE_TEST_SUITE_P(
    StrandedFans, ReleaseAll,
    testing::Values(
        ReleaseCase{
            "RefusedModeWriteThatStillReadsManualKeepsTheTarget",
            fan0(MachineBuilder().fanCount(1)).on("F0md").write(sim::Answer::refuse).build(),
            FanWriteStrategy::direct, false,
            concat({readFanCount, {"info F0md", "info F0md"}, f0mdRefusedFourTimes}), stillManual},
        // The system daemon of newer Macs refuses mode writes while it holds the fans, and their
        // mode keys read its own value: those fans are not in manual mode, and auto stays quiet
        // and does not pause.
        ReleaseCase{"HeldFanReadingTheDaemonsValueIsCleared",
                    MachineBuilder()
                        .fanCount(1)
                        .key("F0md", "ui8 ", {0x03})
                        .write(sim::Answer::refuse)
                        .key("F0tg", "flt ", test::floatBytes(3100))
                        .build(),
                    FanWriteStrategy::direct, true,
                    concat({readFanCount, released("F0md", "00"), cleared("F0tg", "00 00 00 00")})},
        ReleaseCase{"UnreadableModeKeyKeepsTheTarget",
                    fan0(MachineBuilder().fanCount(1))
                        .on("F0md")
                        .write(sim::Answer::refuse)
                        .read(sim::Answer::refuse)
                        .build(),
                    FanWriteStrategy::direct, false,
                    concat({readFanCount, {"info F0md", "info F0md"}, f0mdRefusedFourTimes}),
                    mayBeManual},
        // A mode key of size 0 takes no write and reads nothing: the fan may be anywhere.
        ReleaseCase{"SizeZeroModeKeyKeepsTheTarget",
                    MachineBuilder().fanCount(1).key("F0md", "ui8 ").key("F0tg", "flt ").build(),
                    FanWriteStrategy::direct, false,
                    concat({readFanCount, {"info F0md", "info F0md"}}), mayBeManual},
        // The SMC takes the 0 and keeps the 1: only a read-back tells, and the target stays.
        ReleaseCase{
            "AcceptedModeWriteThatKeepsManualKeepsTheTarget",
            fan0(MachineBuilder().fanCount(1)).on("F0md").write(sim::Answer::ignore).build(),
            FanWriteStrategy::direct, true,
            concat({readFanCount,
                    {"info F0md", "info F0md"},
                    fourTries(concat({writeOf("F0md", "00 00"), {"read F0md"}}))}),
            stillManual},
        // Each fan is judged on its own.
        ReleaseCase{
            "OnlyTheStrandedFanKeepsItsTarget",
            fan1(fan0(MachineBuilder().fanCount(2))).on("F0md").write(sim::Answer::refuse).build(),
            FanWriteStrategy::direct, true,
            concat({readFanCount, {"info F0md", "info F0md"}, f0mdRefusedFourTimes, fan1Cleared}),
            stillManual}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

// A key that answers "no such key" once is asked again 100 ms later, and handed back then.
INSTANTIATE_TEST_SUITE_P(
    KeysAbsentOnce, ReleaseAll,
    testing::Values(
        ReleaseCase{"ModeKeyAbsentForItsLookup",
                    fan0(MachineBuilder().fanCount(1)).on("F0md").absentCalls({1}).build(),
                    FanWriteStrategy::direct, true,
                    concat({readFanCount,
                            {"info F0md", "info F0Md", "info FS! ", "pause 100000"},
                            fan0Cleared})},
        ReleaseCase{"ModeKeyAbsentForItsSize",
                    fan0(MachineBuilder().fanCount(1)).on("F0md").absentCalls({2}).build(),
                    FanWriteStrategy::direct, true,
                    concat({readFanCount,
                            {"info F0md", "info F0md", "pause 100000", "info F0md"},
                            writeOf("F0md", "00 00"),
                            {"read F0md"},
                            cleared("F0tg", "00 00 00 00")})},
        ReleaseCase{"ModeKeyAbsentForItsWrite",
                    fan0(MachineBuilder().fanCount(1)).on("F0md").absentCalls({3}).build(),
                    FanWriteStrategy::direct, true,
                    concat({readFanCount,
                            {"info F0md", "info F0md", "info F0md", "read F0md", "pause 100000"},
                            writeOf("F0md", "00 00"),
                            {"read F0md"},
                            cleared("F0tg", "00 00 00 00")})},
        ReleaseCase{"TargetKeyAbsentForItsSize",
                    fan0(MachineBuilder().fanCount(1)).on("F0tg").absentCalls({2}).build(),
                    FanWriteStrategy::direct, true,
                    concat({readFanCount,
                            released("F0md", "00 00"),
                            {"info F0tg", "info F0tg", "pause 100000", "info F0tg"},
                            writeOf("F0tg", "00 00 00 00")})},
        ReleaseCase{"FanCountAbsent",
                    fan0(MachineBuilder().fanCount(1)).on("FNum").absentCalls({1}).build(),
                    FanWriteStrategy::direct, true,
                    concat({{"info FNum", "pause 100000"}, readFanCount, fan0Cleared})},
        ReleaseCase{"FtstAbsentForItsWrite",
                    fan0(MachineBuilder().fanCount(1).key("Ftst", "ui8 ", {0x01}))
                        .on("Ftst")
                        .absentCalls({2})
                        .build(),
                    FanWriteStrategy::ftstUnlock, true,
                    concat({readFanCount,
                            fan0Cleared,
                            {"info Ftst", "info Ftst"},
                            readOf("Ftst"),
                            {"pause 100000", "info Ftst", "info Ftst", "write Ftst 00"}})}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

// What the hand-back says of the fan count: one it could not read after every try, a Mac without
// fans, or fans it went through. "auto" tells the three apart by it.
TEST(ReleaseAllCount, TellsAMacWithoutFansFromACountThatCannotBeRead) {
    struct Case {
        const char* name;
        sim::Machine machine;
        bool countUnread;
        bool noFans;
        bool complete;
    };
    const Case cases[] = {
        {"unreadable", fan0(MachineBuilder().key("Ftst", "ui8 ", {0x01})).build(), true, false,
         false},
        {"no fans", fan0(MachineBuilder().fanCount(0).key("Ftst", "ui8 ", {0x01})).build(), false,
         true, true},
        {"two fans", twoFans(), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FanSession session(c.machine);
        const HandBack result = handBack(session.smc(), FanWriteStrategy::ftstUnlock, nullptr);
        EXPECT_EQ(result.countUnread, c.countUnread);
        EXPECT_EQ(result.noFans, c.noFans);
        EXPECT_EQ(result.complete, c.complete);
    }
}

// The release does not depend on the fans' state, and leaves the keys at zero.
TEST(ReleaseAllValues, KeysHoldZerosAfterwards) {
    FanSession session(twoFans());
    EXPECT_TRUE(handBack(session.smc(), FanWriteStrategy::ftstUnlock, nullptr).anyWritten);
    for (const char* key : {"F0md", "F0tg", "F1md", "F1tg", "Ftst"}) {
        const sim::SimKey& held = session.key(key);
        for (std::uint32_t i = 0; i < held.size; ++i) {
            EXPECT_EQ(held.value[i], 0) << key << " byte " << i;
        }
    }
}

} // namespace
} // namespace aeridon

namespace aeridon {
namespace {

// A hand-back of chosen fans: their keys alone are written, and under the unlock Ftst is locked
// again only when no other fan may still be in manual mode, which the other fans' modes tell.
struct ChosenCase {
    const char* name;
    sim::Machine machine;
    FanWriteStrategy strategy;
    std::vector<std::uint8_t> chosen;
    Ops expectedOps;
    bool complete = true;
    bool unlockKept = false;
    std::optional<std::uint8_t> missing = std::nullopt;

    friend void PrintTo(const ChosenCase& c, std::ostream* os) { *os << c.name; }
};

class ReleaseChosen : public testing::TestWithParam<ChosenCase> {};

TEST_P(ReleaseChosen, TouchesTheChosenFansAloneAndLocksOnlyWhenNoOtherIsManual) {
    const ChosenCase& c = GetParam();
    FanSession session(c.machine);
    const HandBack handedBack =
        handBack(session.smc(), c.strategy, nullptr, FanSelection(c.chosen));
    EXPECT_EQ(session.ops(), c.expectedOps);
    EXPECT_EQ(handedBack.complete, c.complete);
    EXPECT_EQ(handedBack.unlockKept, c.unlockKept);
    EXPECT_EQ(handedBack.missing, c.missing);
    EXPECT_EQ(session.standardError(), "");
}

// Fan 1 out of manual mode: its one-byte mode key reads 0.
sim::Machine fan1Automatic() {
    return fan0(MachineBuilder().fanCount(2).key("Ftst", "ui8 ", {0x01}))
        .key("F1md", "ui8 ", {0x00})
        .key("F1tg", "fpe2", Bytes(2))
        .build();
}

// Two fans forced through their bits, and both bits set.
sim::Machine twoForcedFans() {
    return MachineBuilder()
        .fanCount(2)
        .key("Ftst", "ui8 ", {0x01})
        .key("FS! ", "ui16", {0x00, 0x03})
        .key("F0tg", "fpe2", test::fpe2Bytes(3100))
        .key("F1tg", "fpe2", test::fpe2Bytes(3100))
        .build();
}

const Ops forcedFan0Cleared = concat({{"info F0md", "info F0Md", "info FS! ", "info FS! "},
                                      readOf("FS! "),
                                      writeOf("FS! ", "00 02"),
                                      {"read FS! "},
                                      cleared("F0tg", "00 00")});

INSTANTIATE_TEST_SUITE_P(
    Fans, ReleaseChosen,
    testing::Values(
        ChosenCase{"DirectNeverAsksAboutTheOtherFan",
                   twoFans(),
                   FanWriteStrategy::direct,
                   {0},
                   concat({readFanCount, fan0Cleared})},
        ChosenCase{"AnotherManualFanKeepsFtst",
                   twoFans(),
                   FanWriteStrategy::ftstUnlock,
                   {0},
                   concat({readFanCount, fan0Cleared, {"info F1md"}, readOf("F1md")}),
                   true,
                   true},
        ChosenCase{"NoOtherManualFanLocks",
                   fan1Automatic(),
                   FanWriteStrategy::ftstUnlock,
                   {0},
                   concat({readFanCount, fan0Cleared, {"info F1md"}, readOf("F1md"), ftstCleared})},
        // The other fan's mode cannot be read: it may be in manual mode, so Ftst stays.
        ChosenCase{"AnUnreadableModeCountsAsManual",
                   MachineBuilder()
                       .fanCount(2)
                       .key("Ftst", "ui8 ", {0x01})
                       .key("F0md", "ui8 ", {0x01})
                       .key("F1md", "ui8 ", {0x00})
                       .read(sim::Answer::refuse)
                       .build(),
                   FanWriteStrategy::ftstUnlock,
                   {0},
                   concat({readFanCount,
                           released("F0md", "00"),
                           fourTries({"info F0tg", "info F0Tg"}),
                           {"info F1md"},
                           fourTries(readOf("F1md"))}),
                   true,
                   true},
        // A fan with neither a mode key nor force bits has no manual mode to be in.
        ChosenCase{
            "AFanWithoutAModeIsNotManual",
            MachineBuilder()
                .fanCount(2)
                .key("Ftst", "ui8 ", {0x01})
                .key("F1md", "ui8 ", {0x01})
                .build(),
            FanWriteStrategy::ftstUnlock,
            {1},
            concat({readFanCount, released("F1md", "00"), fourTries({"info F1tg", "info F1Tg"}),
                    fourTries({"info F0md", "info F0Md", "info FS! "}), ftstCleared})},
        // The chosen fan's own bit is cleared, the other one kept; the other fan's bit, read
        // afresh, holds Ftst open.
        ChosenCase{"AForcedFanClearsItsOwnBit",
                   twoForcedFans(),
                   FanWriteStrategy::direct,
                   {0},
                   concat({readFanCount, forcedFan0Cleared})},
        ChosenCase{
            "AnotherForcedFanKeepsFtst",
            twoForcedFans(),
            FanWriteStrategy::ftstUnlock,
            {0},
            concat({readFanCount, forcedFan0Cleared, {"info F1md", "info F1Md"}, readOf("FS! ")}),
            true,
            true},
        // A chosen fan that the count lacks: nothing more is asked, nothing written.
        ChosenCase{"AMissingFanWritesNothing",
                   twoFans(),
                   FanWriteStrategy::ftstUnlock,
                   {0, 2},
                   readFanCount,
                   false,
                   false,
                   std::uint8_t{2}}),
    [](const testing::TestParamInfo<ChosenCase>& info) { return info.param.name; });

// After the hand-back of fan 0 under the unlock, fan 1 keeps its manual mode and its target, and
// Ftst stays open for it.
TEST(ReleaseChosenValues, TheOtherFanKeepsWhatItHad) {
    FanSession session(twoFans());
    EXPECT_TRUE(handBack(session.smc(), FanWriteStrategy::ftstUnlock, nullptr,
                         FanSelection(std::vector<std::uint8_t>{0}))
                    .complete);
    EXPECT_EQ(session.key("F0md").value[0], 0);
    EXPECT_EQ(session.key("F1md").value[0], 1);
    EXPECT_EQ(Bytes(session.key("F1tg").value.begin(), session.key("F1tg").value.begin() + 2),
              test::fpe2Bytes(3100));
    EXPECT_EQ(session.key("Ftst").value[0], 1);
}

} // namespace
} // namespace aeridon
