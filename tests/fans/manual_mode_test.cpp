#include "fans/manual_mode.h"

#include "fan_fixture.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using test::concat;
using test::confirmedAttempt;
using test::FanSession;
using test::ftstUnlockOps;
using test::MachineBuilder;
using test::Ops;
using test::pollOf;
using test::refusedAttempt;
using test::repeated;
using test::unconfirmedAttempt;
using test::writeOf;

// F0md, a one-byte mode key reading 0 that takes writes.
MachineBuilder modeOk() {
    return MachineBuilder().key("F0md", "ui8 ", {0x00});
}
// The unlock switch, then F0md as modeOk() has it.
MachineBuilder unlockableModeOk() {
    return MachineBuilder().unlockSwitch().key("F0md", "ui8 ", {0x00});
}
// Takes every write and keeps reading 0: manual mode is never confirmed.
MachineBuilder modeStuck() {
    return MachineBuilder().key("F0md", "ui8 ", {0x00}).write(sim::Answer::ignore);
}
// Long enough that the hand-over never settles within one run.
constexpr unsigned neverSettles = 4'000'000'000;

std::string failedVia(const std::string& key) {
    return "SMC: failed to enter manual mode via " + key + "\n";
}
std::string manualOk(const std::string& key, int attempt) {
    return "SMC: manual " + key + " ok (attempt " + std::to_string(attempt) + ")\n";
}

// " 00" for each of `count` zero bytes, as the trace shows them after a first byte.
std::string zeroBytes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += " 00";
    }
    return text;
}

struct EntryCase {
    const char* name;
    sim::Machine machine;
    std::function<bool(SMC&)> entry;
    bool expected;
    Ops expectedOps;
    std::string expectedStderr;
    std::uint64_t expectedPauseUs;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class EnterManualMode : public testing::TestWithParam<EntryCase> {};

TEST_P(EnterManualMode, MakesExactlyTheseRequestsPausesAndMessages) {
    const EntryCase& c = GetParam();
    FanSession session(c.machine);
    EXPECT_EQ(c.entry(session.smc()), c.expected);
    EXPECT_EQ(session.standardError(), c.expectedStderr);
    EXPECT_EQ(session.ops(), c.expectedOps);
    EXPECT_EQ(session.pauseUs(), c.expectedPauseUs);
}

auto direct(int attempts) {
    return [attempts](SMC& smc) { return tryEnterManualDirect(smc, "F0md", attempts); };
}
auto viaStrategy(FanWriteStrategy strategy, std::int64_t index = 0) {
    return [strategy, index](SMC& smc) {
        return enterManualMode(smc, index, "F0md", strategy).confirmed;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Direct, EnterManualMode,
    testing::Values(
        // Ftst is there but the direct strategy never touches it.
        EntryCase{"FirstAttemptConfirmed", unlockableModeOk().build(),
                  viaStrategy(FanWriteStrategy::direct), true, confirmedAttempt("F0md"),
                  manualOk("F0md", 1), 0},
        EntryCase{"ConfirmedOnTheThirdAttempt", modeOk().refuseWrites(2).build(),
                  viaStrategy(FanWriteStrategy::direct), true,
                  concat({repeated(2, refusedAttempt("F0md")), confirmedAttempt("F0md")}),
                  manualOk("F0md", 3), 200'000},
        EntryCase{"NeverConfirmedMakesTwentyAttempts", modeStuck().build(),
                  viaStrategy(FanWriteStrategy::direct), false,
                  repeated(20, unconfirmedAttempt("F0md")), failedVia("F0md"), 2'000'000},
        // Byte 0 decides alone: 02 01 is not manual. The buffer has the key's size, 01 00.
        EntryCase{
            "ReadBackByteZeroOtherThanOne",
            MachineBuilder().key("F0md", "ui16", {0x02, 0x01}).write(sim::Answer::ignore).build(),
            direct(2), false,
            repeated(2, {"info F0md", "info F0md", "write F0md 01 00", "info F0md", "read F0md",
                         "pause 100000"}),
            failedVia("F0md"), 200'000},
        EntryCase{"SizeZeroIsNeverWritten", MachineBuilder().key("F0md", "ui8 ").build(), direct(3),
                  false, repeated(3, {"info F0md", "pause 100000"}), failedVia("F0md"), 300'000},
        // Written with all 33 bytes of its size, but a value above 32 bytes never reads back.
        EntryCase{"SizeAboveThirtyTwoNeverReadsBack",
                  MachineBuilder().key("F0md", "ui8 ").size(33).build(), direct(2), false,
                  repeated(2, {"info F0md", "info F0md", "write F0md 01" + zeroBytes(31),
                               "info F0md", "read F0md", "pause 100000"}),
                  failedVia("F0md"), 200'000},
        EntryCase{"UnknownKeyFailsEveryAttempt", MachineBuilder().build(), direct(2), false,
                  repeated(2, {"info F0md", "pause 100000"}), failedVia("F0md"), 200'000},
        // The mode key is gone for one request of the first attempt. Gone for the size of the
        // value or for the write's own key information, nothing is written; gone for the
        // read-back, the write took but is not confirmed. Either way the attempt fails, and the
        // second is confirmed and named.
        EntryCase{"ModeKeyGoneForTheValuesSize", modeOk().absentCalls({1}).build(),
                  viaStrategy(FanWriteStrategy::direct), true,
                  concat({{"info F0md", "pause 100000"}, confirmedAttempt("F0md")}),
                  manualOk("F0md", 2), 100'000},
        EntryCase{"ModeKeyGoneForTheWrite", modeOk().absentCalls({2}).build(),
                  viaStrategy(FanWriteStrategy::direct), true,
                  concat({{"info F0md", "info F0md", "pause 100000"}, confirmedAttempt("F0md")}),
                  manualOk("F0md", 2), 100'000},
        EntryCase{"ModeKeyGoneForTheReadBack", modeOk().absentCalls({4}).build(),
                  viaStrategy(FanWriteStrategy::direct), true,
                  concat({{"info F0md"},
                          writeOf("F0md", "01"),
                          {"info F0md", "pause 100000"},
                          confirmedAttempt("F0md")}),
                  manualOk("F0md", 2), 100'000}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    FtstUnlock, EnterManualMode,
    testing::Values(
        // No Ftst: no unlock, no second lookup, no polling, no message of its own.
        EntryCase{"NoFtstFallsBackAtOnce", modeStuck().build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({{"info Ftst"}, repeated(15, unconfirmedAttempt("F0md"))}),
                  failedVia("F0md"), 1'500'000},
        EntryCase{"FtstWriteDeniedFallsBackWithoutPolling",
                  MachineBuilder()
                      .unlockSwitch()
                      .write(sim::Answer::refuse)
                      .key("F0md", "ui8 ", {0x00})
                      .write(sim::Answer::ignore)
                      .build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(), repeated(15, unconfirmedAttempt("F0md"))}),
                  "SMC: Ftst write denied\n" + failedVia("F0md"), 1'500'000},
        // The SMC has no mode key for the fan any more when it is looked up again after the
        // unlock (fan 1 here, whose given key F0md still answers): straight to the fallback.
        EntryCase{"NoModeKeyAfterTheUnlockFallsBack", unlockableModeOk().build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock, 1), true,
                  concat({ftstUnlockOps(), {"info F1md", "info F1Md"}, confirmedAttempt("F0md")}),
                  manualOk("F0md", 1), 0},
        // The key found again may be the other variant: polling and the 25 attempts use it,
        // the fallback goes back to the given key (which this SMC does not know).
        EntryCase{"KeyFoundAgainIsUsedUntilTheFallback",
                  MachineBuilder()
                      .unlockSwitch()
                      .key("F0Md", "ui8 ", {0x00})
                      .write(sim::Answer::ignore)
                      .build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(),
                          {"info F0md", "info F0Md"},
                          pollOf("F0Md"),
                          repeated(25, unconfirmedAttempt("F0Md")),
                          repeated(15, {"info F0md", "pause 100000"})}),
                  failedVia("F0Md") + failedVia("F0md"), 200'000 + 40 * 100'000},
        EntryCase{"SettlesAfterTheHandOver", unlockableModeOk().thermalManager(500).build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock), true,
                  concat({ftstUnlockOps(),
                          {"info F0md"},
                          repeated(3, pollOf("F0md")),
                          confirmedAttempt("F0md")}),
                  manualOk("F0md", 1), 600'000},
        EntryCase{"NeverSettles", unlockableModeOk().thermalManager(neverSettles).build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(),
                          {"info F0md"},
                          repeated(50, pollOf("F0md")),
                          repeated(25 + 15, refusedAttempt("F0md"))}),
                  failedVia("F0md") + failedVia("F0md"), 50 * 200'000 + 40 * 100'000},
        EntryCase{"UnreadableModeKeyIsPolledFiftyTimes",
                  unlockableModeOk().read(sim::Answer::refuse).build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(),
                          {"info F0md"},
                          repeated(50, pollOf("F0md")),
                          repeated(25 + 15, unconfirmedAttempt("F0md"))}),
                  failedVia("F0md") + failedVia("F0md"), 50 * 200'000 + 40 * 100'000},
        EntryCase{"FallbackConfirmsAfterTheUnlockedAttemptsFail",
                  unlockableModeOk().refuseWrites(25).build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock), true,
                  concat({ftstUnlockOps(),
                          {"info F0md"},
                          pollOf("F0md"),
                          repeated(25, refusedAttempt("F0md")),
                          confirmedAttempt("F0md")}),
                  failedVia("F0md") + manualOk("F0md", 1), 200'000 + 25 * 100'000},
        // Firmware that shows another variant of the mode key once manual control is
        // unlocked: the given F0md vanishes with the Ftst write, and F0Md is polled through
        // the hand-over (mode byte 3 until it settles at 500 ms) and then confirmed.
        EntryCase{"VariantShownAfterTheUnlockIsPolledAndConfirmed",
                  unlockableModeOk()
                      .present(sim::Presence::locked)
                      .key("F0Md", "ui8 ", {0x00})
                      .present(sim::Presence::unlocked)
                      .thermalManager(500)
                      .build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock), true,
                  concat({ftstUnlockOps(),
                          {"info F0md", "info F0Md"},
                          repeated(3, pollOf("F0Md")),
                          confirmedAttempt("F0Md")}),
                  manualOk("F0Md", 1), 600'000},
        // The only mode key vanishes with the unlock: no key is found again, and the fallback
        // on the given key fails at its first step every time.
        EntryCase{"ModeKeyGoneAfterTheUnlockFailsTheFallback",
                  unlockableModeOk().present(sim::Presence::locked).thermalManager(500).build(),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(),
                          {"info F0md", "info F0Md"},
                          repeated(15, {"info F0md", "pause 100000"})}),
                  failedVia("F0md"), 1'500'000}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

auto restartingUndoneUnlock() {
    return [](SMC& smc) {
        return enterManualMode(smc, 0, "F0md", FanWriteStrategy::ftstUnlock,
                               HandOverWait::restartUndoneUnlock)
            .confirmed;
    };
}

// A poll that does not find the fan handed over, followed by a look at the unlock.
Ops pollAndUnlockLook() {
    return concat({pollOf("F0md"), test::readOf("Ftst")});
}
// The unlock started again: Ftst written 1 (its lookup and the write's own), the key found again.
const Ops unlockAgain{"info Ftst", "info Ftst", "write Ftst 01", "info F0md"};

// The wait of a run that takes fans back after a wake: it also looks at Ftst while the fan is not
// handed over yet, and unlocks again when a wake has undone the unlock, at most three unlocks in
// all.
INSTANTIATE_TEST_SUITE_P(
    RestartUndoneUnlock, EnterManualMode,
    testing::Values(EntryCase{"LooksAtTheUnlockUntilTheHandOver",
                              unlockableModeOk().thermalManager(500).build(),
                              restartingUndoneUnlock(), true,
                              concat({ftstUnlockOps(),
                                      {"info F0md"},
                                      repeated(2, pollAndUnlockLook()),
                                      pollOf("F0md"),
                                      confirmedAttempt("F0md")}),
                              manualOk("F0md", 1), 600'000},
                    // An unlock that never holds (Ftst keeps reading 0, the daemon keeps the fan):
                    // three unlocks, each given up at its first poll, then the attempts as ever.
                    EntryCase{"AnUnlockThatNeverHoldsIsStartedThreeTimes",
                              MachineBuilder()
                                  .unlockSwitch()
                                  .write(sim::Answer::ignore)
                                  .key("F0md", "ui8 ", {0x00})
                                  .thermalManager(neverSettles)
                                  .build(),
                              restartingUndoneUnlock(), false,
                              concat({ftstUnlockOps(),
                                      {"info F0md"},
                                      pollAndUnlockLook(),
                                      unlockAgain,
                                      pollAndUnlockLook(),
                                      unlockAgain,
                                      pollAndUnlockLook(),
                                      repeated(25 + 15, refusedAttempt("F0md"))}),
                              failedVia("F0md") + failedVia("F0md"), 3 * 200'000 + 40 * 100'000}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

Ops pauses(int count, int microseconds) {
    return Ops(count, "pause " + std::to_string(microseconds));
}

// Where each message falls among the pauses: one entry, and the pauses and lines it leaves in
// the trace, in the order they happened.
struct MessageCase {
    const char* name;
    sim::Machine machine;
    FanWriteStrategy strategy;
    bool expected;
    Ops expectedPausesAndLines;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class ManualModeMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(ManualModeMessages, ComeBetweenThePausesWhereTheyBelong) {
    const MessageCase& c = GetParam();
    FanSession session(c.machine);
    EXPECT_EQ(enterManualMode(session.smc(), 0, "F0md", c.strategy).confirmed, c.expected);
    EXPECT_EQ(test::pausesAndLines(session.simulator()), c.expectedPausesAndLines);
}

INSTANTIATE_TEST_SUITE_P(
    Order, ManualModeMessages,
    testing::Values(MessageCase{"FailureLineComesAfterTheLastPause", modeStuck().build(),
                                FanWriteStrategy::direct, false,
                                concat({pauses(20, 100'000),
                                        {"SMC: failed to enter manual mode via F0md"}})},
                    MessageCase{"SuccessLineComesAfterThePausesOfTheFailedAttempts",
                                modeOk().refuseWrites(2).build(), FanWriteStrategy::direct, true,
                                concat({pauses(2, 100'000), {"SMC: manual F0md ok (attempt 3)"}})},
                    MessageCase{"EachFailureLineEndsItsOwnRoundOfAttempts",
                                unlockableModeOk().thermalManager(neverSettles).build(),
                                FanWriteStrategy::ftstUnlock, false,
                                concat({pauses(50, 200'000),
                                        pauses(25, 100'000),
                                        {"SMC: failed to enter manual mode via F0md"},
                                        pauses(15, 100'000),
                                        {"SMC: failed to enter manual mode via F0md"}})},
                    MessageCase{"DeniedUnlockIsReportedBeforeAnyAttempt",
                                MachineBuilder()
                                    .unlockSwitch()
                                    .write(sim::Answer::refuse)
                                    .key("F0md", "ui8 ", {0x00})
                                    .write(sim::Answer::ignore)
                                    .build(),
                                FanWriteStrategy::ftstUnlock, false,
                                concat({{"SMC: Ftst write denied"},
                                        pauses(15, 100'000),
                                        {"SMC: failed to enter manual mode via F0md"}})}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Which mode key an entry leaves behind for the caller to give back: the one that confirmed, or
// else the last one that took a write of 1; none when no 1 was ever taken.
struct LeftBehindCase {
    const char* name;
    sim::Machine machine;
    FanWriteStrategy strategy;
    bool confirmed;
    std::string modeKey;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const LeftBehindCase& c, std::ostream* os) { *os << c.name; }
};

class ModeKeyLeftBehind : public testing::TestWithParam<LeftBehindCase> {};

TEST_P(ModeKeyLeftBehind, IsTheLastKeyThatTookTheManualValue) {
    const LeftBehindCase& c = GetParam();
    FanSession session(c.machine);
    const ManualModeEntry entry = enterManualMode(session.smc(), 0, "F0md", c.strategy);
    EXPECT_EQ(entry.confirmed, c.confirmed);
    EXPECT_EQ(entry.modeKey, c.modeKey);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ModeKeyLeftBehind,
    testing::Values(
        LeftBehindCase{"Confirmed", modeOk().build(), FanWriteStrategy::direct, true, "F0md"},
        LeftBehindCase{"TakenButNeverConfirmed", modeStuck().build(), FanWriteStrategy::direct,
                       false, "F0md"},
        LeftBehindCase{"NeverTaken", modeOk().write(sim::Answer::refuse).build(),
                       FanWriteStrategy::direct, false, ""},
        // The variant found after the unlock confirmed; the given key is not the one to undo.
        LeftBehindCase{"ConfirmedThroughTheKeyFoundAgain",
                       MachineBuilder()
                           .unlockSwitch()
                           .key("F0md", "ui8 ", {0x00})
                           .present(sim::Presence::locked)
                           .key("F0Md", "ui8 ", {0x00})
                           .present(sim::Presence::unlocked)
                           .thermalManager(500)
                           .build(),
                       FanWriteStrategy::ftstUnlock, true, "F0Md"},
        // While the daemon holds the fans every mode write is refused: nothing to undo.
        LeftBehindCase{"HeldFansTakeNoWrite",
                       unlockableModeOk().thermalManager(neverSettles).build(),
                       FanWriteStrategy::ftstUnlock, false, ""}),
    [](const testing::TestParamInfo<LeftBehindCase>& info) { return info.param.name; });

} // namespace
} // namespace aeridon
