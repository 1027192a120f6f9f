// Fans of Intel Macs before the T2: no mode key, but a force bit each in "FS! ", a 16-bit
// big-endian mask. set-percent sets the fan's bit (keeping the others) and reads it back; auto
// clears the mask before it clears any target.
#include "fans/release_all.h"
#include "fans/set_all.h"

#include "fan_fixture.h"
#include "support/bytes.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace aeridon {
namespace {

using test::concat;
using test::FanSession;
using test::fpe2Bytes;
using test::hexBytes;
using test::MachineBuilder;
using test::Ops;
using test::readOf;
using test::repeated;
using test::writeOf;

// A fan coded fpe2, from 1299 to 6199 RPM, without a mode key, as on a 2015 MacBook Pro.
test::Fan intelFan() {
    return {.coding = test::Coding::fpe2,
            .minimum = 1299,
            .maximum = 6199,
            .idle = 1299,
            .modeSuffix = "",
            .targetSuffix = "Tg"};
}

// `fans` such fans and the force bits holding `mask`.
MachineBuilder forceBitsMachine(int fans, std::uint16_t mask = 0) {
    MachineBuilder machine;
    machine.fanCount(static_cast<std::uint8_t>(fans))
        .key("FS! ", "ui16",
             {static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)});
    for (int fan = 0; fan < fans; ++fan) {
        machine.fan(fan, intelFan());
    }
    return machine;
}

// The requests of one fan from the range lookup to the force-bits lookup.
Ops upToTheForceBits(int fan) {
    const std::string n = std::to_string(fan);
    return concat({{"info F" + n + "Mn", "info F" + n + "Mx"},
                   readOf("F" + n + "Mn"),
                   readOf("F" + n + "Mx"),
                   {"info F" + n + "tg", "info F" + n + "Tg", "info F" + n + "Tg"},
                   {"info F" + n + "md", "info F" + n + "Md", "info FS! "}});
}

// One attempt: read the mask, write it with the fan's bit set, read it back.
Ops forceAttempt(const std::string& written) {
    return concat({readOf("FS! "), writeOf("FS! ", written), readOf("FS! ")});
}

Ops targetWrite(int fan, double rpm) {
    return writeOf(test::fanKey(fan, "Tg"), hexBytes(fpe2Bytes(rpm)));
}

std::string forcedOk(int fan, int attempt) {
    return "SMC: manual fan " + std::to_string(fan) + " via FS! ok (attempt " +
           std::to_string(attempt) + ")\n";
}

std::uint16_t maskOf(const FanSession& session) {
    const auto& value = session.key("FS! ").value;
    return static_cast<std::uint16_t>(value[0] << 8 | value[1]);
}

TEST(ForceBits, SetPercentSetsTheFansBitThenWritesAnFpe2Target) {
    FanSession session(forceBitsMachine(1).build());
    EXPECT_TRUE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    EXPECT_EQ(session.standardError(), forcedOk(0, 1));
    // 1299 + trunc(0.5 x 4900) = 3749.
    EXPECT_EQ(session.ops(), concat({readOf("FNum"), upToTheForceBits(0), forceAttempt("00 01"),
                                     targetWrite(0, 3749)}));
    EXPECT_EQ(maskOf(session), 0x0001);
}

TEST(ForceBits, EachFanSetsItsOwnBitAndKeepsTheOthers) {
    // Bit 4 belongs to no fan here and is kept all the same.
    FanSession session(forceBitsMachine(2, 0x0010).build());
    EXPECT_TRUE(setAllPercent(session.smc(), 0, FanWriteStrategy::direct));
    EXPECT_EQ(session.standardError(), forcedOk(0, 1) + forcedOk(1, 1));
    const Ops ops = session.ops();
    EXPECT_EQ(test::countOf(ops, "write FS!  00 11"), 1);
    EXPECT_EQ(test::countOf(ops, "write FS!  00 13"), 1);
    EXPECT_EQ(maskOf(session), 0x0013);
}

TEST(ForceBits, ARefusedWriteFailsAfterTwentyAttempts) {
    FanSession session(forceBitsMachine(1).on("FS! ").write(sim::Answer::refuse).build());
    EXPECT_FALSE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    EXPECT_EQ(test::pausesAndLines(session.simulator()),
              concat({Ops(20, "pause 100000"), {"SMC: failed to enter manual mode via FS!"}}));
    // Nothing was taken, so nothing is given back.
    EXPECT_EQ(session.ops().back(), "pause 100000");
}

TEST(ForceBits, ATakenButUnconfirmedBitIsClearedAgain) {
    // The write is accepted but the mask never changes: the bit never reads set.
    FanSession session(forceBitsMachine(1).on("FS! ").write(sim::Answer::ignore).build());
    EXPECT_FALSE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    EXPECT_EQ(session.standardError(), "SMC: failed to enter manual mode via FS!\n"
                                       "SMC: fan 0 returned to automatic\n");
    const Ops ops = session.ops();
    EXPECT_EQ(test::countOf(ops, "write FS!  00 01"), 20);
    // After the twentieth pause: one read of the mask and one write with the bit cleared.
    EXPECT_EQ(Ops(ops.end() - 5, ops.end()),
              concat({{"pause 100000"}, readOf("FS! "), writeOf("FS! ", "00 00")}));
}

TEST(ForceBits, AFanWhoseTargetIsRefusedLosesItsBitAgain) {
    FanSession session(forceBitsMachine(2).on("F0Tg").write(sim::Answer::refuse).build());
    EXPECT_TRUE(setAllPercent(session.smc(), 50, FanWriteStrategy::direct));
    EXPECT_EQ(session.standardError(), forcedOk(0, 1) + "SMC: write F0Tg=3749 failed\n" +
                                           "SMC: fan 0 returned to automatic\n" + forcedOk(1, 1));
    EXPECT_EQ(maskOf(session), 0x0002);
}

TEST(ForceBits, AutoClearsTheMaskBeforeTheTargets) {
    FanSession session(forceBitsMachine(2, 0x0003).build());
    EXPECT_TRUE(handBack(session.smc(), FanWriteStrategy::direct, nullptr).anyWritten);
    EXPECT_EQ(session.standardError(), "");
    EXPECT_EQ(session.ops(), concat({readOf("FNum"),
                                     {"info F0md", "info F0Md", "info FS! ", "info FS! "},
                                     writeOf("FS! ", "00 00"),
                                     readOf("FS! "),
                                     {"info F0tg", "info F0Tg", "info F0Tg"},
                                     writeOf("F0Tg", "00 00"),
                                     {"info F1md", "info F1Md"},
                                     {"info F1tg", "info F1Tg", "info F1Tg"},
                                     writeOf("F1Tg", "00 00")}));
    EXPECT_EQ(maskOf(session), 0);
}

// With the mask's clearing refused at every try, a fan whose bit still reads set keeps its target
// and keeps turning; a fan whose bit reads clear is cleared as usual.
TEST(ForceBits, AutoKeepsTheTargetOfAFanThatStaysForced) {
    FanSession session(forceBitsMachine(2, 0x0001).on("FS! ").write(sim::Answer::refuse).build());
    const HandBack handedBack = handBack(session.smc(), FanWriteStrategy::direct, nullptr);
    EXPECT_TRUE(handedBack.anyWritten);
    EXPECT_FALSE(handedBack.complete);
    EXPECT_EQ(session.standardError(), "SMC: fan 0 is still in manual mode\n");
    const Ops ops = session.ops();
    EXPECT_EQ(test::countOf(ops, "write F0Tg 00 00"), 0);
    EXPECT_EQ(test::countOf(ops, "write F1Tg 00 00"), 1);
    // Four tries, each a refused clearing and a read of the mask, 100 ms apart.
    EXPECT_EQ(test::countOf(ops, "write FS!  00 00"), 4);
    EXPECT_EQ(test::countOf(ops, "read FS! "), 4);
    EXPECT_EQ(session.pauseUs(), 300'000u);
}

} // namespace
} // namespace aeridon
