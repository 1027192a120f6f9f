#include "fans/release_all.h"

#include "fan_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace aeridon {
namespace {

using test::concat;
using test::FanSession;
using test::machineWith;
using test::Ops;
using test::writeOf;

// Releasing one key that exists under the variant tried first: the lookup, keyInfo for the
// size, then writeKey of that many zero bytes.
Ops cleared(const std::string& key, const std::string& zeros) {
    return concat({{"info " + key, "info " + key}, writeOf(key, zeros)});
}

const Ops ftstCleared{"info Ftst", "info Ftst", "info Ftst", "write Ftst 00"};
const Ops readFanCount{"info FNum", "read FNum"};

struct ReleaseCase {
    const char* name;
    std::string keys;
    FanWriteStrategy strategy;
    bool expected;
    Ops expectedOps;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }
};

class ReleaseAll : public testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseAll, WritesZerosSilentlyWithoutPausing) {
    const ReleaseCase& c = GetParam();
    FanSession session(machineWith(c.keys));
    testing::internal::CaptureStderr();
    EXPECT_EQ(releaseAll(session.smc, c.strategy), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(session.ops(), c.expectedOps);
    EXPECT_EQ(session.pauseUs(), 0u);
}

const std::string ftst = R"({"key": "Ftst", "type": "ui8 ", "value": "01"})";
// A two-byte mode key and a four-byte target key, both holding something other than zero.
const std::string fan0 = R"({"key": "F0md", "type": "ui16", "value": "01 01"},
                            {"key": "F0tg", "type": "flt ", "value": "00 c0 41 45"})";
const std::string fan1 = R"({"key": "F1md", "type": "ui8 ", "value": "01"},
                            {"key": "F1tg", "type": "fpe2", "value": "30 70"})";
const Ops fan0Cleared = concat({cleared("F0md", "00 00"), cleared("F0tg", "00 00 00 00")});
const Ops fan1Cleared = concat({cleared("F1md", "00"), cleared("F1tg", "00 00")});

INSTANTIATE_TEST_SUITE_P(
    Writes, ReleaseAll,
    testing::Values(
        // Mode before target, fan by fan; Ftst, though present, is left alone.
        ReleaseCase{
            "TwoFansDirect",
            R"({"key": "FNum", "type": "ui8 ", "value": "02"},)" + ftst + "," + fan0 + "," + fan1,
            FanWriteStrategy::direct, true, concat({readFanCount, fan0Cleared, fan1Cleared})},
        ReleaseCase{"TwoFansFtstUnlockEndsWithFtst",
                    R"({"key": "FNum", "type": "ui8 ", "value": "02"},)" + ftst + "," + fan0 + "," +
                        fan1,
                    FanWriteStrategy::ftstUnlock, true,
                    concat({readFanCount, fan0Cleared, fan1Cleared, ftstCleared})},
        // The second variants are found after the first is asked about.
        ReleaseCase{"UpperCaseVariants",
                    R"({"key": "FNum", "type": "ui8 ", "value": "01"},
                       {"key": "F0Md", "type": "ui8 ", "value": "01"},
                       {"key": "F0Tg", "type": "flt ", "value": "00 c0 41 45"})",
                    FanWriteStrategy::direct, true,
                    concat({readFanCount,
                            {"info F0md"},
                            cleared("F0Md", "00"),
                            {"info F0tg"},
                            cleared("F0Tg", "00 00 00 00")})},
        // Without a mode key the target is still cleared, and the other way round.
        ReleaseCase{"FanWithoutModeKeyOrWithoutTargetKey",
                    R"({"key": "FNum", "type": "ui8 ", "value": "02"},
                       {"key": "F0tg", "type": "flt ", "value": "00 c0 41 45"},
                       {"key": "F1md", "type": "ui8 ", "value": "01"})",
                    FanWriteStrategy::direct, true,
                    concat({readFanCount,
                            {"info F0md", "info F0Md"},
                            cleared("F0tg", "00 00 00 00"),
                            cleared("F1md", "00"),
                            {"info F1tg", "info F1Tg"}})},
        // Only byte 0 of FNum counts: three fans, none of which has keys.
        ReleaseCase{"DirectWithoutFanKeysIsFalse",
                    R"({"key": "FNum", "type": "ui16", "value": "03 07"},)" + ftst,
                    FanWriteStrategy::direct, false,
                    concat({readFanCount,
                            {"info F0md", "info F0Md", "info F0tg", "info F0Tg"},
                            {"info F1md", "info F1Md", "info F1tg", "info F1Tg"},
                            {"info F2md", "info F2Md", "info F2tg", "info F2Tg"}})},
        // Fan 10's keys are five characters long: nothing is asked or written for it.
        ReleaseCase{"FanTenHasNoKeys", R"({"key": "FNum", "type": "ui8 ", "value": "0b"},)" + fan0,
                    FanWriteStrategy::direct, true,
                    [] {
                        Ops ops = concat({readFanCount, fan0Cleared});
                        for (int fan = 1; fan <= 9; ++fan) {
                            const std::string n = std::to_string(fan);
                            test::append(ops, {"info F" + n + "md", "info F" + n + "Md",
                                               "info F" + n + "tg", "info F" + n + "Tg"});
                        }
                        return ops;
                    }()}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Results, ReleaseAll,
    testing::Values(
        ReleaseCase{"MissingFanCountIsFalseAndLeavesFtst",
                    ftst + "," + fan0,
                    FanWriteStrategy::ftstUnlock,
                    false,
                    {"info FNum"}},
        ReleaseCase{"ZeroFanCountIsFalseAndLeavesFtst",
                    R"({"key": "FNum", "type": "ui8 ", "value": "00"},)" + ftst + "," + fan0,
                    FanWriteStrategy::ftstUnlock, false, readFanCount},
        ReleaseCase{"EmptyFanCountIsFalseAndLeavesFtst",
                    R"({"key": "FNum", "type": "ui8 ", "size": 0},)" + ftst + "," + fan0,
                    FanWriteStrategy::ftstUnlock,
                    false,
                    {"info FNum"}},
        // One write succeeding is enough, whichever it is.
        ReleaseCase{"OnlyTheFtstWriteSucceeds",
                    R"({"key": "FNum", "type": "ui8 ", "value": "01"},)" + ftst + R"(,
                       {"key": "F0md", "type": "ui8 ", "value": "01", "write": "refuse"},
                       {"key": "F0tg", "type": "flt ", "size": 4, "write": "fail"})",
                    FanWriteStrategy::ftstUnlock, true,
                    concat({readFanCount, cleared("F0md", "00"), cleared("F0tg", "00 00 00 00"),
                            ftstCleared})},
        ReleaseCase{"OnlyOneTargetWriteFails",
                    R"({"key": "FNum", "type": "ui8 ", "value": "02"},)" + fan0 + R"(,
                       {"key": "F1md", "type": "ui8 ", "value": "01"},
                       {"key": "F1tg", "type": "fpe2", "value": "30 70", "write": "refuse"})",
                    FanWriteStrategy::direct, true,
                    concat({readFanCount, fan0Cleared, fan1Cleared})},
        // Without Ftst the fan writes alone decide, and here they all fail.
        ReleaseCase{"NoFtstAndEveryFanWriteFailsIsFalse",
                    R"({"key": "FNum", "type": "ui8 ", "value": "01"},
                       {"key": "F0md", "type": "ui8 ", "value": "01", "write": "refuse"},
                       {"key": "F0tg", "type": "flt ", "size": 4, "write": "refuse"})",
                    FanWriteStrategy::ftstUnlock, false,
                    concat({readFanCount,
                            cleared("F0md", "00"),
                            cleared("F0tg", "00 00 00 00"),
                            {"info Ftst"}})},
        // A key of size 0 gets an empty buffer, which writeKey refuses without a request.
        ReleaseCase{"SizeZeroKeysCountAsFailedWrites",
                    R"({"key": "FNum", "type": "ui8 ", "value": "01"},
                       {"key": "F0md", "type": "ui8 ", "size": 0},
                       {"key": "F0tg", "type": "flt ", "size": 0})",
                    FanWriteStrategy::direct, false,
                    concat({readFanCount,
                            {"info F0md", "info F0md", "info F0md"},
                            {"info F0tg", "info F0tg", "info F0tg"}})}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

// The release does not depend on the fans' state, and leaves the keys at zero.
TEST(ReleaseAllValues, KeysHoldZerosAfterwards) {
    FanSession session(machineWith(R"({"key": "FNum", "type": "ui8 ", "value": "02"},)" + ftst +
                                   "," + fan0 + "," + fan1));
    EXPECT_TRUE(releaseAll(session.smc, FanWriteStrategy::ftstUnlock));
    for (const char* key : {"F0md", "F0tg", "F1md", "F1tg", "Ftst"}) {
        const sim::SimKey& held = session.key(key);
        for (std::uint32_t i = 0; i < held.size; ++i) {
            EXPECT_EQ(held.value[i], 0) << key << " byte " << i;
        }
    }
}

} // namespace
} // namespace aeridon
