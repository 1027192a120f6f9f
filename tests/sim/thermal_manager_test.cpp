// The simulated thermal manager: it holds the fans until its unlock key is set and the
// hand-over has settled, and takes them back when the key is cleared.
#include "sim/simulator.h"
#include "smc/smc.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint32_t settleUs = 1'000'000; // settle_ms below, in microseconds
constexpr std::uint8_t systemMode = 3;

constexpr const char* heldMachine = R"({"keys": [
    {"key": "Ftst", "type": "ui8 ", "value": "00"},
    {"key": "F0Md", "type": "ui8 ", "value": "02"},
    {"key": "F1md", "type": "ui8 ", "value": "01"},
    {"key": "F0Tg", "type": "flt ", "value": "00 00 96 44"},
    {"key": "FNum", "type": "ui8 ", "value": "02"}
  ],
  "thermal_manager": {"unlock_key": "Ftst", "settle_ms": 1000, "system_mode": 3}})";

const std::uint8_t manual[] = {0x01};
const std::uint8_t newTarget[] = {0x00, 0x00, 0x48, 0x44};

std::optional<std::uint8_t> readByte(SMC& smc, const char* key) {
    const std::optional<ByteBuffer> value = smc.readKey(key);
    if (!value) {
        return std::nullopt;
    }
    return (*value)[0];
}

std::vector<std::uint8_t> stored(const sim::Simulator& simulator, const char* key) {
    const sim::SimKey* found = simulator.machine()->findKey(key);
    return {found->value.begin(), found->value.begin() + found->size};
}

class ThermalManager : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(smc.open()); }

    // Sets the unlock key and lets the whole hand-over pass.
    void unlockAndSettle() {
        ASSERT_TRUE(smc.writeUInt8("Ftst", 1));
        simulator.pause(settleUs);
        ASSERT_FALSE(simulator.fansHeld());
    }

    std::uint8_t lastResult() { return test::exchanges(simulator).back().reply.result; }

    sim::Simulator& simulator = test::installMachine(heldMachine);
    SMC smc;
};

TEST_F(ThermalManager, WhileHeldModeKeysReadTheSystemModeAndRefuseWrites) {
    EXPECT_TRUE(simulator.fansHeld());
    EXPECT_EQ(readByte(smc, "F0Md"), systemMode);
    EXPECT_EQ(readByte(smc, "F1md"), systemMode);
    EXPECT_EQ(readByte(smc, "FNum"), 2); // other keys read as stored

    EXPECT_FALSE(smc.writeKey("F0Md", manual));
    EXPECT_EQ(lastResult(), 130);
    EXPECT_EQ(stored(simulator, "F0Md"), std::vector<std::uint8_t>{0x02});
}

TEST_F(ThermalManager, WhileHeldTargetWritesAreAcceptedButChangeNothing) {
    EXPECT_TRUE(smc.writeKey("F0Tg", newTarget));
    EXPECT_EQ(stored(simulator, "F0Tg"), (std::vector<std::uint8_t>{0x00, 0x00, 0x96, 0x44}));
}

TEST_F(ThermalManager, HandOverCompletesExactlySettleAfterTheUnlock) {
    simulator.pause(250); // the unlock need not come at time 0
    ASSERT_TRUE(smc.writeUInt8("Ftst", 1));

    simulator.pause(settleUs - 1);
    EXPECT_TRUE(simulator.fansHeld());
    EXPECT_EQ(readByte(smc, "F0Md"), systemMode);
    EXPECT_FALSE(smc.writeKey("F0Md", manual));

    simulator.pause(1);
    EXPECT_EQ(simulator.nowMicroseconds(), 250 + settleUs);
    EXPECT_FALSE(simulator.fansHeld());
    // The hand-over leaves every mode key in automatic mode, 0, whatever it held before.
    EXPECT_EQ(readByte(smc, "F0Md"), 0);
    EXPECT_EQ(readByte(smc, "F1md"), 0);
    EXPECT_EQ(stored(simulator, "F0Md"), std::vector<std::uint8_t>{0x00});

    EXPECT_TRUE(smc.writeKey("F0Md", manual));
    EXPECT_EQ(readByte(smc, "F0Md"), 1);
    EXPECT_TRUE(smc.writeKey("F0Tg", newTarget));
    EXPECT_EQ(stored(simulator, "F0Tg"), (std::vector<std::uint8_t>{0x00, 0x00, 0x48, 0x44}));
}

// The hand-over is noticed at the first request after it is due, not only through fansHeld.
TEST_F(ThermalManager, HandOverIsSeenByTheNextRequest) {
    ASSERT_TRUE(smc.writeUInt8("Ftst", 1));
    simulator.pause(settleUs);
    EXPECT_EQ(readByte(smc, "F0Md"), 0);
}

TEST_F(ThermalManager, WritingOneAgainChangesNothing) {
    unlockAndSettle();
    ASSERT_TRUE(smc.writeKey("F0Md", manual));

    ASSERT_TRUE(smc.writeUInt8("Ftst", 1));

    EXPECT_FALSE(simulator.fansHeld());
    EXPECT_EQ(readByte(smc, "F0Md"), 1);
    simulator.pause(settleUs);
    EXPECT_EQ(readByte(smc, "F0Md"), 1);
}

TEST_F(ThermalManager, WritingZeroLocksAgain) {
    unlockAndSettle();
    ASSERT_TRUE(smc.writeKey("F0Md", manual));

    ASSERT_TRUE(smc.writeUInt8("Ftst", 0));

    EXPECT_TRUE(simulator.fansHeld());
    EXPECT_EQ(readByte(smc, "F0Md"), systemMode);
    EXPECT_EQ(stored(simulator, "F0Md"), std::vector<std::uint8_t>{0x00});
    EXPECT_FALSE(smc.writeKey("F0Md", manual));
    EXPECT_EQ(lastResult(), 130);

    // A second unlock takes the whole settle time again.
    ASSERT_TRUE(smc.writeUInt8("Ftst", 1));
    simulator.pause(settleUs - 1);
    EXPECT_TRUE(simulator.fansHeld());
    simulator.pause(1);
    EXPECT_FALSE(simulator.fansHeld());
}

TEST_F(ThermalManager, ClearingTheKeyDuringTheHandOverKeepsTheFansHeld) {
    ASSERT_TRUE(smc.writeUInt8("Ftst", 1));
    simulator.pause(settleUs / 2);
    ASSERT_TRUE(smc.writeUInt8("Ftst", 0));
    simulator.pause(settleUs);
    EXPECT_TRUE(simulator.fansHeld());
    EXPECT_EQ(readByte(smc, "F0Md"), systemMode);
}

TEST(ThermalManagerless, MachineWithoutOneNeverHoldsTheFans) {
    sim::Simulator& simulator =
        test::installMachine(R"({"keys": [{"key": "F0Md", "type": "ui8 ", "value": "02"}]})");
    SMC smc;
    ASSERT_TRUE(smc.open());
    EXPECT_FALSE(simulator.fansHeld());
    EXPECT_EQ(readByte(smc, "F0Md"), 2);
    EXPECT_TRUE(smc.writeKey("F0Md", manual));
    EXPECT_EQ(readByte(smc, "F0Md"), 1);
}

// Keys the firmware knows only while locked, or only once unlocked: the switch is the unlock
// key itself, not the end of the hand-over, and an unknown key is unknown to every request.
TEST(ThermalManagerPresence, KeysAppearAndVanishWithTheUnlockKey) {
    test::installMachine(R"({"keys": [
        {"key": "Ftst", "type": "ui8 ", "value": "00"},
        {"key": "F0md", "type": "ui8 ", "value": "00", "present": "locked"},
        {"key": "F0Md", "type": "ui8 ", "value": "00", "present": "unlocked"}
      ],
      "thermal_manager": {"settle_ms": 1000, "system_mode": 3}})");
    SMC smc;
    ASSERT_TRUE(smc.open());
    EXPECT_TRUE(smc.keyInfo("F0md"));
    EXPECT_FALSE(smc.keyInfo("F0Md"));

    ASSERT_TRUE(smc.writeUInt8("Ftst", 1));
    EXPECT_FALSE(smc.keyInfo("F0md"));
    EXPECT_EQ(test::exchanges(sim::Simulator::current()).back().reply.result, 132);
    EXPECT_FALSE(smc.readKey("F0md"));
    EXPECT_EQ(readByte(smc, "F0Md"), systemMode); // known, and still held until it settles

    ASSERT_TRUE(smc.writeUInt8("Ftst", 0));
    EXPECT_TRUE(smc.keyInfo("F0md"));
    EXPECT_FALSE(smc.writeKey("F0Md", manual));
}

} // namespace
} // namespace aeridon
