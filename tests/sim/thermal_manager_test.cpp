// The simulated thermal manager: it holds the fans until its unlock key is set and the
// hand-over has settled, and takes them back when the key is cleared.
#include "driver_client.h"
#include "sim/simulator.h"
#include "support/bytes.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint32_t settleMs = 1000;
constexpr std::uint32_t settleUs = settleMs * 1000;
constexpr std::uint8_t systemMode = 3;

sim::Machine heldMachine() {
    return test::MachineBuilder()
        .unlockSwitch()
        .key("F0Md", "ui8 ", {0x02})
        .key("F1md", "ui8 ", {0x01})
        .key("F0Tg", "flt ", test::floatBytes(1200)) // 00 00 96 44
        .fanCount(2)
        .thermalManager(settleMs, systemMode)
        .build();
}

const std::uint8_t manual[] = {0x01};
const std::uint8_t newTarget[] = {0x00, 0x00, 0x48, 0x44};

std::optional<std::uint8_t> readByte(test::DriverClient& client, const char* key) {
    const std::optional<test::Bytes> value = client.read(key);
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
    void SetUp() override { ASSERT_TRUE(client.isOpen()); }

    // Sets the unlock key and lets the whole hand-over pass.
    void unlockAndSettle() {
        ASSERT_TRUE(client.writeByte("Ftst", 1));
        simulator.pause(settleUs);
        ASSERT_FALSE(simulator.fansHeld());
    }

    std::uint8_t lastResult() { return test::lastReply(simulator).result(); }

    sim::Simulator simulator{heldMachine()};
    test::DriverClient client{simulator};
};

TEST_F(ThermalManager, WhileHeldModeKeysReadTheSystemModeAndRefuseWrites) {
    EXPECT_TRUE(simulator.fansHeld());
    EXPECT_EQ(readByte(client, "F0Md"), systemMode);
    EXPECT_EQ(readByte(client, "F1md"), systemMode);
    EXPECT_EQ(readByte(client, "FNum"), 2); // other keys read as stored

    EXPECT_FALSE(client.write("F0Md", manual));
    EXPECT_EQ(lastResult(), 130);
    EXPECT_EQ(stored(simulator, "F0Md"), std::vector<std::uint8_t>{0x02});
}

TEST_F(ThermalManager, WhileHeldTargetWritesAreAcceptedButChangeNothing) {
    EXPECT_TRUE(client.write("F0Tg", newTarget));
    EXPECT_EQ(stored(simulator, "F0Tg"), (std::vector<std::uint8_t>{0x00, 0x00, 0x96, 0x44}));
}

TEST_F(ThermalManager, HandOverCompletesExactlySettleAfterTheUnlock) {
    simulator.pause(250); // the unlock need not come at time 0
    ASSERT_TRUE(client.writeByte("Ftst", 1));

    simulator.pause(settleUs - 1);
    EXPECT_TRUE(simulator.fansHeld());
    EXPECT_EQ(readByte(client, "F0Md"), systemMode);
    EXPECT_FALSE(client.write("F0Md", manual));

    simulator.pause(1);
    EXPECT_EQ(simulator.nowMicroseconds(), 250 + settleUs);
    EXPECT_FALSE(simulator.fansHeld());
    // The hand-over leaves every mode key in automatic mode, 0, whatever it held before.
    EXPECT_EQ(readByte(client, "F0Md"), 0);
    EXPECT_EQ(readByte(client, "F1md"), 0);
    EXPECT_EQ(stored(simulator, "F0Md"), std::vector<std::uint8_t>{0x00});

    EXPECT_TRUE(client.write("F0Md", manual));
    EXPECT_EQ(readByte(client, "F0Md"), 1);
    EXPECT_TRUE(client.write("F0Tg", newTarget));
    EXPECT_EQ(stored(simulator, "F0Tg"), (std::vector<std::uint8_t>{0x00, 0x00, 0x48, 0x44}));
}

// The hand-over is noticed at the first request after it is due, not only through fansHeld.
TEST_F(ThermalManager, HandOverIsSeenByTheNextRequest) {
    ASSERT_TRUE(client.writeByte("Ftst", 1));
    simulator.pause(settleUs);
    EXPECT_EQ(readByte(client, "F0Md"), 0);
}

TEST_F(ThermalManager, WritingOneAgainChangesNothing) {
    unlockAndSettle();
    ASSERT_TRUE(client.write("F0Md", manual));

    ASSERT_TRUE(client.writeByte("Ftst", 1));

    EXPECT_FALSE(simulator.fansHeld());
    EXPECT_EQ(readByte(client, "F0Md"), 1);
    simulator.pause(settleUs);
    EXPECT_EQ(readByte(client, "F0Md"), 1);
}

TEST_F(ThermalManager, WritingZeroLocksAgain) {
    unlockAndSettle();
    ASSERT_TRUE(client.write("F0Md", manual));

    ASSERT_TRUE(client.writeByte("Ftst", 0));

    EXPECT_TRUE(simulator.fansHeld());
    EXPECT_EQ(readByte(client, "F0Md"), systemMode);
    EXPECT_EQ(stored(simulator, "F0Md"), std::vector<std::uint8_t>{0x00});
    EXPECT_FALSE(client.write("F0Md", manual));
    EXPECT_EQ(lastResult(), 130);

    // A second unlock takes the whole settle time again.
    ASSERT_TRUE(client.writeByte("Ftst", 1));
    simulator.pause(settleUs - 1);
    EXPECT_TRUE(simulator.fansHeld());
    simulator.pause(1);
    EXPECT_FALSE(simulator.fansHeld());
}

TEST_F(ThermalManager, ClearingTheKeyDuringTheHandOverKeepsTheFansHeld) {
    ASSERT_TRUE(client.writeByte("Ftst", 1));
    simulator.pause(settleUs / 2);
    ASSERT_TRUE(client.writeByte("Ftst", 0));
    simulator.pause(settleUs);
    EXPECT_TRUE(simulator.fansHeld());
    EXPECT_EQ(readByte(client, "F0Md"), systemMode);
}

TEST(ThermalManagerless, MachineWithoutOneNeverHoldsTheFans) {
    sim::Simulator simulator(test::MachineBuilder().key("F0Md", "ui8 ", {0x02}).build());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_FALSE(simulator.fansHeld());
    EXPECT_EQ(readByte(client, "F0Md"), 2);
    EXPECT_TRUE(client.write("F0Md", manual));
    EXPECT_EQ(readByte(client, "F0Md"), 1);
}

// Keys the firmware knows only while locked, or only once unlocked: the switch is the unlock
// key itself, not the end of the hand-over, and an unknown key is unknown to every request.
TEST(ThermalManagerPresence, KeysAppearAndVanishWithTheUnlockKey) {
    sim::Simulator simulator(test::MachineBuilder()
                                 .unlockSwitch()
                                 .key("F0md", "ui8 ", {0x00})
                                 .present(sim::Presence::locked)
                                 .key("F0Md", "ui8 ", {0x00})
                                 .present(sim::Presence::unlocked)
                                 .thermalManager(settleMs, systemMode)
                                 .build());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    EXPECT_TRUE(client.info("F0md"));
    EXPECT_FALSE(client.info("F0Md"));

    ASSERT_TRUE(client.writeByte("Ftst", 1));
    EXPECT_FALSE(client.info("F0md"));
    EXPECT_EQ(test::lastReply(simulator).result(), 132);
    EXPECT_FALSE(client.read("F0md"));
    EXPECT_EQ(readByte(client, "F0Md"), systemMode); // known, and still held until it settles

    ASSERT_TRUE(client.writeByte("Ftst", 0));
    EXPECT_TRUE(client.info("F0md"));
    EXPECT_FALSE(client.write("F0Md", manual));
}

} // namespace
} // namespace aeridon
