#include "cli/strategy.h"

#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

struct ModelCase {
    std::string model;
    FanWriteStrategy expected;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << '"' << c.model << '"';
}

class ClassifyModel : public testing::TestWithParam<ModelCase> {};

TEST_P(ClassifyModel, ChoosesTheStrategyOfTheFirstMatchingRow) {
    EXPECT_EQ(classifyModel(GetParam().model), GetParam().expected) << GetParam().model;
}

constexpr auto direct = FanWriteStrategy::direct;
constexpr auto unlock = FanWriteStrategy::ftstUnlock;

INSTANTIATE_TEST_SUITE_P(
    Models, ClassifyModel,
    testing::Values(
        ModelCase{"Mac14,2", unlock}, ModelCase{"Mac14,15", unlock},
        // A Mac15 whose text contains "mac15,3" is direct, Mac15,30 included.
        ModelCase{"Mac15,3", direct}, ModelCase{"Mac15,30", direct}, ModelCase{"Mac15,6", unlock},
        ModelCase{"Mac15,10", unlock}, ModelCase{"Mac15,12", unlock},
        // Mac15,13 and Mac15,14 are matched before the Mac15 prefix rows.
        ModelCase{"Mac15,13", direct}, ModelCase{"Mac15,14", direct}, ModelCase{"Mac16,1", direct},
        ModelCase{"Mac16,12", direct}, ModelCase{"MacBookPro18,3", direct},
        ModelCase{"iMac21,1", direct}, ModelCase{"", direct}, ModelCase{"unknown", direct},
        // Case does not matter.
        ModelCase{"MAC14,7", unlock}, ModelCase{"mac14,7", unlock}, ModelCase{"MAC15,13", direct},
        // The Mac14/Mac15/Mac16 rows test the beginning only; "mac15,13" and
        // "mac15,14" are found anywhere.
        ModelCase{"xMac14,2", direct}, ModelCase{"xMac15,6", direct},
        ModelCase{"Mac14,2 Mac15,13", direct}, ModelCase{"Mac14,2 Mac16,1", unlock}));

// Each rule says in words which models it covers, for doctor to show next to the strategy.
TEST(ChooseStrategy, NamesTheRuleThatMatched) {
    const struct {
        const char* model;
        FanWriteStrategy strategy;
        std::string_view rule;
    } cases[] = {
        {"Mac16,7", direct, "Mac16 models"},
        {"Mac15,13", direct, "Mac15,13 and Mac15,14"},
        {"Mac14,2 Mac15,14", direct, "Mac15,13 and Mac15,14"},
        {"Mac14,6", unlock, "Mac14 and Mac15 models other than the direct ones"},
        {"Mac15,10", unlock, "Mac14 and Mac15 models other than the direct ones"},
        {"Mac15,31", direct, "Mac15 models whose name holds Mac15,3"},
        {"MacBookPro12,1", direct,
         "every other model, such as Intel Macs and the first Apple Silicon ones"},
        {"", direct, "every other model, such as Intel Macs and the first Apple Silicon ones"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const StrategyChoice choice = chooseStrategy(c.model);
        EXPECT_EQ(choice.strategy, c.strategy);
        EXPECT_EQ(choice.rule, c.rule);
        EXPECT_EQ(classifyModel(c.model), c.strategy);
    }
}

// The machines hold no fans: only the model is read.

TEST(ReadModel, GivesTheSimulatedMachinesModel) {
    test::SimulatedMac mac(test::MachineBuilder().model("Mac14,2").fanCount(0).build());
    EXPECT_EQ(readModel(), "Mac14,2");
    EXPECT_EQ(chooseFanWriteStrategy(), FanWriteStrategy::ftstUnlock);
}

TEST(ReadModel, AnUnreadableModelIsUnknownAndDirect) {
    test::SimulatedMac mac(test::MachineBuilder().noModel().fanCount(0).build());
    EXPECT_EQ(lookUpModel(), std::nullopt);
    EXPECT_EQ(readModel(), "unknown");
    EXPECT_EQ(chooseFanWriteStrategy(), FanWriteStrategy::direct);
}

TEST(ReadModel, WithoutAnyMachineTheModelIsUnknown) {
    test::SimulatedMac mac(std::nullopt);
    EXPECT_EQ(readModel(), "unknown");
    EXPECT_EQ(chooseFanWriteStrategy(), FanWriteStrategy::direct);
}

TEST(ReadModel, AnEmptyModelStaysEmptyAndIsDirect) {
    test::SimulatedMac mac(test::MachineBuilder().model("").fanCount(0).build());
    EXPECT_EQ(readModel(), "");
    EXPECT_EQ(chooseFanWriteStrategy(), FanWriteStrategy::direct);
}

TEST(ReadModel, TheModelEndsAtItsFirstNul) {
    // Read past the NUL, the text would contain "mac15,13" and be direct.
    test::SimulatedMac mac(
        test::MachineBuilder().model(std::string("Mac14,2\0Mac15,13", 16)).fanCount(0).build());
    EXPECT_EQ(readModel(), "Mac14,2");
    EXPECT_EQ(chooseFanWriteStrategy(), FanWriteStrategy::ftstUnlock);
}

struct FailedLookupCase {
    const char* name;
    std::vector<std::uint32_t> failures; // the "hw.model" lookups that fail, counted from 1
    std::string model;                   // what readModel gives
};

void PrintTo(const FailedLookupCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadModelLookups : public testing::TestWithParam<FailedLookupCase> {};

// The length is asked for first, then the text. A failed read of the text is no model, even
// though its length was known; the buffer it left behind is not taken for an empty model.
TEST_P(ReadModelLookups, AFailedLookupIsUnknown) {
    const FailedLookupCase& c = GetParam();
    test::SimulatedMac mac(
        test::MachineBuilder().model("Mac14,2").modelFailures(c.failures).fanCount(0).build());
    EXPECT_EQ(readModel(), c.model);
}

INSTANTIATE_TEST_SUITE_P(Failures, ReadModelLookups,
                         testing::Values(FailedLookupCase{"LengthQuery", {1}, "unknown"},
                                         FailedLookupCase{"TextRead", {2}, "unknown"},
                                         FailedLookupCase{"Both", {1, 2}, "unknown"},
                                         // Only the first two lookups belong to the first reading.
                                         FailedLookupCase{"ALaterOne", {3}, "Mac14,2"}),
                         [](const testing::TestParamInfo<FailedLookupCase>& info) {
                             return info.param.name;
                         });

// A system that hands the model over without a terminating NUL: the text is every byte it gave,
// the last one included ("Mac15,3" is direct where "Mac15," would need the unlock), and still
// ends at a NUL inside it.
TEST(ReadModel, AModelWithoutNulIsTakenWhole) {
    {
        test::SimulatedMac mac(
            test::MachineBuilder().model("Mac15,3").modelNul(false).fanCount(0).build());
        EXPECT_EQ(readModel(), "Mac15,3");
        EXPECT_EQ(chooseFanWriteStrategy(), FanWriteStrategy::direct);
    }
    {
        test::SimulatedMac mac(test::MachineBuilder()
                                   .model(std::string("Mac14,2\0Mac15,13", 16))
                                   .modelNul(false)
                                   .fanCount(0)
                                   .build());
        EXPECT_EQ(readModel(), "Mac14,2");
    }
}

} // namespace
} // namespace aeridon
