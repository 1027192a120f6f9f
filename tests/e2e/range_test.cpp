// One rule for a fan's range, everywhere: each end decoded in its own key's type, as the SMC
// describes the key. On a Mac whose minimum and maximum are fpe2 while the actual speed is a float,
// status and doctor show the range that set-percent, set-rpm and follow then write into. The
// command line in process, against the simulated Mac, which is read back once a run has ended.
#include "cli/dispatch.h"
#include "support/bytes.h"
#include "support/command_line.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace aeridon {
namespace {

// One fan from 1200 to 5000 RPM in fpe2 (12 c0, 4e 20), whose actual speed and target are floats,
// and a cpu sensor at 60 °C. Read as floats, the range's bytes would be no range at all.
sim::Machine mixedCodings() {
    return test::MachineBuilder()
        .model("Mac16,1")
        .fanCount(1)
        .fan(0, {.minimumSuffix = "", .maximumSuffix = ""})
        .key("F0Mn", "fpe2", {0x12, 0xc0})
        .key("F0Mx", "fpe2", {0x4e, 0x20})
        .key("Tp01", "flt ", test::floatBytes(60))
        .build();
}

float targetOf(const test::SimulatedMac& mac) {
    return test::floatFrom(mac.key("F0tg").value);
}

TEST(FanRange, IsTheSameForEveryCommand) {
    {
        test::SimulatedMac mac(mixedCodings());
        ASSERT_EQ(test::runInProcess(mac, {"status", "--json"}).status, 0);
        const nlohmann::json status = nlohmann::json::parse(test::standardOutput(mac.simulator()));
        EXPECT_EQ(status["fans"][0]["min_rpm"], 1200);
        EXPECT_EQ(status["fans"][0]["max_rpm"], 5000);
    }
    {
        test::SimulatedMac mac(mixedCodings());
        ASSERT_EQ(test::runInProcess(mac, {"doctor"}).status, 0);
        EXPECT_NE(test::standardOutput(mac.simulator())
                      .find("range   1200 to 5000 RPM, coded as \"fpe2\"\n"),
                  std::string::npos)
            << test::standardOutput(mac.simulator());
    }
    {
        test::SimulatedMac mac(mixedCodings());
        const test::CommandRun run = test::runInProcess(mac, {"set-percent", "50"});
        EXPECT_EQ(run.status, 0) << run.standardError;
        EXPECT_EQ(targetOf(mac), 3100);
    }
    for (const auto& [speed, target] :
         {std::pair{"9000", 5000.0f}, std::pair{"100", 1200.0f}, std::pair{"2500", 2500.0f}}) {
        test::SimulatedMac mac(mixedCodings());
        const test::CommandRun run = test::runInProcess(mac, {"set-rpm", speed});
        EXPECT_EQ(run.status, 0) << run.standardError;
        EXPECT_EQ(targetOf(mac), target) << speed;
        if (target != 2500) {
            EXPECT_TRUE(
                run.standardError.ends_with("aeridon: fan 0 runs from 1200 to 5000 RPM: set to " +
                                            std::to_string(static_cast<int>(target)) + "\n"))
                << run.standardError;
        }
    }
    {
        // 50 % all along the curve; the target it writes is the one set-percent 50 writes.
        sim::Options options;
        options.signal = sim::ScheduledSignal{.number = SIGTERM, .atUs = 5'000'000};
        test::SimulatedMac mac(mixedCodings(), options);
        const test::CommandRun run =
            test::runInProcess(mac, {"follow", "0:50,100:50", "--sensor", "Tp01"});
        EXPECT_EQ(run.status, 0) << run.standardError;
        const std::vector<std::string> ops = test::operations(mac.simulator());
        EXPECT_NE(std::find(ops.begin(), ops.end(),
                            "write F0tg " + test::hexBytes(test::floatBytes(3100))),
                  ops.end());
    }
}

} // namespace
} // namespace aeridon
