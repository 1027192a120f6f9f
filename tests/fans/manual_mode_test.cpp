#include "fans/manual_mode.h"

#include "fan_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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
using test::machineWith;
using test::Ops;
using test::pollOf;
using test::refusedAttempt;
using test::repeated;
using test::unconfirmedAttempt;

const std::string ftst = R"({"key": "Ftst", "type": "ui8 ", "value": "00"})";
const std::string modeOk = R"({"key": "F0md", "type": "ui8 ", "value": "00"})";
// Takes every write and keeps reading 0: manual mode is never confirmed.
const std::string modeStuck =
    R"({"key": "F0md", "type": "ui8 ", "value": "00", "write": "ignore"})";
// Holds the fans (mode byte 3, mode writes refused) until Ftst is set and the hand-over settled.
std::string thermalManager(unsigned settleMs) {
    return R"("thermal_manager": {"settle_ms": )" + std::to_string(settleMs) +
           R"(, "system_mode": 3})";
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
    std::string machine;
    std::function<bool(SMC&)> entry;
    bool expected;
    Ops expectedOps;
    std::string expectedStderr;
    std::uint64_t expectedPauseUs;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class ManualModeEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(ManualModeEntry, MakesExactlyTheseRequestsPausesAndMessages) {
    const EntryCase& c = GetParam();
    FanSession session(c.machine);
    testing::internal::CaptureStderr();
    const bool entered = c.entry(session.smc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expectedStderr);
    EXPECT_EQ(entered, c.expected);
    EXPECT_EQ(session.ops(), c.expectedOps);
    EXPECT_EQ(session.pauseUs(), c.expectedPauseUs);
}

auto direct(int attempts) {
    return [attempts](SMC& smc) { return tryEnterManualDirect(smc, "F0md", attempts); };
}
auto viaStrategy(FanWriteStrategy strategy, std::int64_t index = 0) {
    return [strategy, index](SMC& smc) { return enterManualMode(smc, index, "F0md", strategy); };
}

INSTANTIATE_TEST_SUITE_P(
    Direct, ManualModeEntry,
    testing::Values(
        // Ftst is there but the direct strategy never touches it.
        EntryCase{"FirstAttemptConfirmed", machineWith(ftst + "," + modeOk),
                  viaStrategy(FanWriteStrategy::direct), true, confirmedAttempt("F0md"),
                  manualOk("F0md", 1), 0},
        EntryCase{"ConfirmedOnTheThirdAttempt",
                  machineWith(R"({"key": "F0md", "type": "ui8 ", "value": "00",
                                  "refuse_writes": 2})"),
                  viaStrategy(FanWriteStrategy::direct), true,
                  concat({repeated(2, refusedAttempt("F0md")), confirmedAttempt("F0md")}),
                  manualOk("F0md", 3), 200'000},
        EntryCase{"NeverConfirmedMakesTwentyAttempts", machineWith(modeStuck),
                  viaStrategy(FanWriteStrategy::direct), false,
                  repeated(20, unconfirmedAttempt("F0md")), failedVia("F0md"), 2'000'000},
        // Byte 0 decides alone: 02 01 is not manual. The buffer has the key's size, 01 00.
        EntryCase{"ReadBackByteZeroOtherThanOne",
                  machineWith(R"({"key": "F0md", "type": "ui16", "value": "02 01",
                                  "write": "ignore"})"),
                  direct(2), false,
                  repeated(2, {"info F0md", "info F0md", "write F0md 01 00", "info F0md",
                               "read F0md", "pause 100000"}),
                  failedVia("F0md"), 200'000},
        EntryCase{"SizeZeroIsNeverWritten", machineWith(R"({"key": "F0md", "type": "ui8 "})"),
                  direct(3), false, repeated(3, {"info F0md", "pause 100000"}), failedVia("F0md"),
                  300'000},
        // Written with all 33 bytes of its size, but a value above 32 bytes never reads back.
        EntryCase{"SizeAboveThirtyTwoNeverReadsBack",
                  machineWith(R"({"key": "F0md", "type": "ui8 ", "size": 33})"), direct(2), false,
                  repeated(2, {"info F0md", "info F0md", "write F0md 01" + zeroBytes(31),
                               "info F0md", "read F0md", "pause 100000"}),
                  failedVia("F0md"), 200'000},
        EntryCase{"UnknownKeyFailsEveryAttempt", machineWith(""), direct(2), false,
                  repeated(2, {"info F0md", "pause 100000"}), failedVia("F0md"), 200'000}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    FtstUnlock, ManualModeEntry,
    testing::Values(
        // No Ftst: no unlock, no second lookup, no polling, no message of its own.
        EntryCase{"NoFtstFallsBackAtOnce", machineWith(modeStuck),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({{"info Ftst"}, repeated(15, unconfirmedAttempt("F0md"))}),
                  failedVia("F0md"), 1'500'000},
        EntryCase{"FtstWriteDeniedFallsBackWithoutPolling",
                  machineWith(R"({"key": "Ftst", "type": "ui8 ", "value": "00",
                                  "write": "refuse"},)" +
                              modeStuck),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(), repeated(15, unconfirmedAttempt("F0md"))}),
                  "SMC: Ftst write denied\n" + failedVia("F0md"), 1'500'000},
        // The SMC has no mode key for the fan any more when it is looked up again after the
        // unlock (fan 1 here, whose given key F0md still answers): straight to the fallback.
        EntryCase{"NoModeKeyAfterTheUnlockFallsBack", machineWith(ftst + "," + modeOk),
                  viaStrategy(FanWriteStrategy::ftstUnlock, 1), true,
                  concat({ftstUnlockOps(), {"info F1md", "info F1Md"}, confirmedAttempt("F0md")}),
                  manualOk("F0md", 1), 0},
        // The key found again may be the other variant: polling and the 25 attempts use it,
        // the fallback goes back to the given key (which this SMC does not know).
        EntryCase{"KeyFoundAgainIsUsedUntilTheFallback",
                  machineWith(ftst + R"(, {"key": "F0Md", "type": "ui8 ", "value": "00",
                                           "write": "ignore"})"),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(),
                          {"info F0md", "info F0Md"},
                          pollOf("F0Md"),
                          repeated(25, unconfirmedAttempt("F0Md")),
                          repeated(15, {"info F0md", "pause 100000"})}),
                  failedVia("F0Md") + failedVia("F0md"), 200'000 + 40 * 100'000},
        EntryCase{"SettlesAfterTheHandOver", machineWith(ftst + "," + modeOk, thermalManager(500)),
                  viaStrategy(FanWriteStrategy::ftstUnlock), true,
                  concat({ftstUnlockOps(),
                          {"info F0md"},
                          repeated(3, pollOf("F0md")),
                          confirmedAttempt("F0md")}),
                  manualOk("F0md", 1), 600'000},
        EntryCase{"NeverSettles", machineWith(ftst + "," + modeOk, thermalManager(neverSettles)),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(),
                          {"info F0md"},
                          repeated(50, pollOf("F0md")),
                          repeated(25 + 15, refusedAttempt("F0md"))}),
                  failedVia("F0md") + failedVia("F0md"), 50 * 200'000 + 40 * 100'000},
        EntryCase{"UnreadableModeKeyIsPolledFiftyTimes",
                  machineWith(ftst + R"(, {"key": "F0md", "type": "ui8 ", "value": "00",
                                           "read": "refuse"})"),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(),
                          {"info F0md"},
                          repeated(50, pollOf("F0md")),
                          repeated(25 + 15, unconfirmedAttempt("F0md"))}),
                  failedVia("F0md") + failedVia("F0md"), 50 * 200'000 + 40 * 100'000},
        EntryCase{"FallbackConfirmsAfterTheUnlockedAttemptsFail",
                  machineWith(ftst + R"(, {"key": "F0md", "type": "ui8 ", "value": "00",
                                           "refuse_writes": 25})"),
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
                  machineWith(ftst + R"(, {"key": "F0md", "type": "ui8 ", "value": "00",
                                           "present": "locked"},
                                          {"key": "F0Md", "type": "ui8 ", "value": "00",
                                           "present": "unlocked"})",
                              thermalManager(500)),
                  viaStrategy(FanWriteStrategy::ftstUnlock), true,
                  concat({ftstUnlockOps(),
                          {"info F0md", "info F0Md"},
                          repeated(3, pollOf("F0Md")),
                          confirmedAttempt("F0Md")}),
                  manualOk("F0Md", 1), 600'000},
        // The only mode key vanishes with the unlock: no key is found again, and the fallback
        // on the given key fails at its first step every time.
        EntryCase{"ModeKeyGoneAfterTheUnlockFailsTheFallback",
                  machineWith(ftst + R"(, {"key": "F0md", "type": "ui8 ", "value": "00",
                                           "present": "locked"})",
                              thermalManager(500)),
                  viaStrategy(FanWriteStrategy::ftstUnlock), false,
                  concat({ftstUnlockOps(),
                          {"info F0md", "info F0Md"},
                          repeated(15, {"info F0md", "pause 100000"})}),
                  failedVia("F0md"), 1'500'000}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

// Runs `body` with standard error and the simulator's trace appended to one file, so that each
// message shows up among the pauses where it was written. Gives the pauses ("pause <us>") and
// the messages (without their newline) in that order.
std::vector<std::string> pausesAndMessages(const std::string& machineJson,
                                           const std::function<void(SMC&)>& body) {
    const std::string path =
        testing::TempDir() + "aeridon_fans_interleaved_" + std::to_string(getpid()) + ".log";
    std::remove(path.c_str());
    std::fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    EXPECT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);
    {
        sim::Options options;
        options.tracePath = path;
        test::installMachine(machineJson, options);
        SMC smc;
        EXPECT_TRUE(smc.open());
        body(smc);
        std::fflush(stderr);
    }
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);

    std::vector<std::string> lines;
    std::ifstream in(path);
    const std::string pauseField = "\"pause_us\":";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("{\"t_us\"")) {
            lines.push_back(line);
        } else if (const auto at = line.find(pauseField); at != std::string::npos) {
            const auto digits = line.substr(at + pauseField.size());
            lines.push_back("pause " + digits.substr(0, digits.find('}')));
        }
    }
    std::remove(path.c_str());
    return lines;
}

Ops pauses(int count, int microseconds) {
    return Ops(count, "pause " + std::to_string(microseconds));
}

TEST(ManualModeMessages, FailureLineComesAfterTheLastPause) {
    const auto lines = pausesAndMessages(machineWith(modeStuck), [](SMC& smc) {
        EXPECT_FALSE(enterManualMode(smc, 0, "F0md", FanWriteStrategy::direct));
    });
    EXPECT_EQ(lines, concat({pauses(20, 100'000), {"SMC: failed to enter manual mode via F0md"}}));
}

TEST(ManualModeMessages, SuccessLineComesAfterThePausesOfTheFailedAttempts) {
    const auto lines = pausesAndMessages(
        machineWith(R"({"key": "F0md", "type": "ui8 ", "value": "00", "refuse_writes": 2})"),
        [](SMC& smc) { EXPECT_TRUE(enterManualMode(smc, 0, "F0md", FanWriteStrategy::direct)); });
    EXPECT_EQ(lines, concat({pauses(2, 100'000), {"SMC: manual F0md ok (attempt 3)"}}));
}

TEST(ManualModeMessages, EachFailureLineEndsItsOwnRoundOfAttempts) {
    const auto lines = pausesAndMessages(
        machineWith(ftst + "," + modeOk, thermalManager(neverSettles)), [](SMC& smc) {
            EXPECT_FALSE(enterManualMode(smc, 0, "F0md", FanWriteStrategy::ftstUnlock));
        });
    EXPECT_EQ(lines, concat({pauses(50, 200'000),
                             pauses(25, 100'000),
                             {"SMC: failed to enter manual mode via F0md"},
                             pauses(15, 100'000),
                             {"SMC: failed to enter manual mode via F0md"}}));
}

TEST(ManualModeMessages, DeniedUnlockIsReportedBeforeAnyAttempt) {
    const auto lines = pausesAndMessages(
        machineWith(R"({"key": "Ftst", "type": "ui8 ", "value": "00", "write": "refuse"},)" +
                    modeStuck),
        [](SMC& smc) {
            EXPECT_FALSE(enterManualMode(smc, 0, "F0md", FanWriteStrategy::ftstUnlock));
        });
    EXPECT_EQ(lines, concat({{"SMC: Ftst write denied"},
                             pauses(15, 100'000),
                             {"SMC: failed to enter manual mode via F0md"}}));
}

} // namespace
} // namespace aeridon
