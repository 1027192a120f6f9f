/*
 * Sets one simulated fan to 50 percent with the direct write strategy and prints the operations
 * the simulator recorded, asserting only that the SMC opens and the call succeeds.
 */
#include "fans/set_all.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

namespace aeridon {
namespace {

TEST(Smoke, SetsOneDirectFan) {
    auto& sim = test::installMachine(R"({
      "model": "Mac16,1",
      "keys": [
        {"key": "FNum", "type": "ui8 ", "value": "01"},
        {"key": "F0Ac", "type": "flt ", "value": "00 00 96 44"},
        {"key": "F0Mn", "type": "flt ", "value": "00 00 96 44"},
        {"key": "F0Mx", "type": "flt ", "value": "00 40 9c 45"},
        {"key": "F0md", "type": "ui8 ", "value": "00"},
        {"key": "F0Tg", "type": "flt ", "value": "00 00 00 00"}
      ]})");
    SMC smc;
    // Stops the test here on failure, so no fan is set through an unopened SMC.
    ASSERT_TRUE(smc.open());
    EXPECT_TRUE(setAllPercent(smc, 50, FanWriteStrategy::direct));
    for (const auto& line : test::operations(sim)) {
        std::printf("%s\n", line.c_str());
    }
}

} // namespace
} // namespace aeridon
