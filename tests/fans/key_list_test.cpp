// The key list as `keys` reads it: every listed key in the SMC's order, each asked about and read
// once through the key book shared with status, what the SMC turned down and how, and where a
// listing that the SMC stops ends.
#include "fans/key_list.h"

#include "fan_fixture.h"
#include "support/bytes.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using test::FanSession;
using test::MachineBuilder;
using test::Ops;

std::vector<std::string> namesOf(const KeyList& list) {
    std::vector<std::string> names;
    for (const ListedKey& key : list.keys) {
        names.push_back(key.name);
    }
    return names;
}

// The whole cost of a listing: "#KEY" asked about and read once, then per index the key-by-index
// request, the key's information and its read, in that order. A key of size 0 is not read, nor
// one whose information is turned down; "#KEY" is not asked again where it is listed.
TEST(KeyList, AsksAboutEveryListedKeyOnceAndReadsItOnce) {
    FanSession session(MachineBuilder()
                           .fanCount(1)
                           .key("Fnil", "{nil")
                           .key("Knot", "ui8 ", {0x01})
                           .info(sim::Answer::refuse)
                           .key("Tp01", "flt ", test::floatBytes(48.25f))
                           .build());
    const KeyList list = readKeyList(session.smc());
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"FNum", "Fnil", "Knot", "Tp01", "#KEY"}));
    EXPECT_EQ(session.ops(), (Ops{"info #KEY", "read #KEY", "index 0", "info FNum", "read FNum",
                                  "index 1", "info Fnil", "index 2", "info Knot", "index 3",
                                  "info Tp01", "read Tp01", "index 4"}));
    for (std::uint32_t i = 0; i < list.keys.size(); ++i) {
        EXPECT_EQ(list.keys[i].index, i);
    }
    EXPECT_EQ(list.listing.count, 5U);
    EXPECT_EQ(list.listing.listed, 5U);
    EXPECT_FALSE(list.listing.stoppedEarly);
    const KeyBook::Entry& count = list.keys[4].answers;
    ASSERT_TRUE(count.value.has_value());
    EXPECT_EQ(test::hexBytes(count.value->bytes()), "00 00 00 05");
}

// What the SMC turned down is kept with the key, with the SMC's own result or the failed call.
TEST(KeyList, KeepsHowEachRequestWasTurnedDown) {
    FanSession session(MachineBuilder()
                           .key("Kinf", "ui8 ", {0x01})
                           .refuseInfoWith(132)
                           .key("Kfai", "ui8 ", {0x01})
                           .info(sim::Answer::fail)
                           .key("Kred", "ui16", {0x01, 0x02})
                           .refuseReadsWith(0x85)
                           .key("Krfa", "ui8 ", {0x01})
                           .read(sim::Answer::fail)
                           .key("Kbig", "ch8*", std::vector<std::uint8_t>(32, 0x41))
                           .size(40)
                           .build());
    const KeyList list = readKeyList(session.smc());
    std::map<std::string, KeyBook::Entry> answers;
    for (const ListedKey& key : list.keys) {
        answers[key.name] = key.answers;
    }
    ASSERT_TRUE(answers["Kinf"].infoTurnDown.has_value());
    EXPECT_FALSE(answers["Kinf"].info.has_value());
    EXPECT_FALSE(answers["Kinf"].infoTurnDown->callFailed);
    EXPECT_EQ(answers["Kinf"].infoTurnDown->result, 132);
    ASSERT_TRUE(answers["Kfai"].infoTurnDown.has_value());
    EXPECT_TRUE(answers["Kfai"].infoTurnDown->callFailed);
    ASSERT_TRUE(answers["Kred"].info.has_value());
    EXPECT_FALSE(answers["Kred"].value.has_value());
    ASSERT_TRUE(answers["Kred"].readTurnDown.has_value());
    EXPECT_EQ(answers["Kred"].readTurnDown->result, 0x85);
    ASSERT_TRUE(answers["Krfa"].readTurnDown.has_value());
    EXPECT_TRUE(answers["Krfa"].readTurnDown->callFailed);
    // Beyond what one block carries: read, answered, but no value to keep.
    EXPECT_EQ(answers["Kbig"].info->dataSize, 40U);
    EXPECT_FALSE(answers["Kbig"].value.has_value());
    EXPECT_FALSE(answers["Kbig"].readTurnDown.has_value());
}

struct StopCase {
    const char* name;
    sim::Machine machine;
    std::vector<std::string> listed;
    std::optional<std::uint32_t> count;
    bool stoppedEarly;
    std::optional<SMC::TurnDown> stop;

    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class KeyListStop : public testing::TestWithParam<StopCase> {};

// A listing ends with the keys found so far: at the count, at the first index that finds no key
// (whatever the count claims), or before it starts without a count.
TEST_P(KeyListStop, EndsWithTheKeysFoundSoFar) {
    const StopCase& c = GetParam();
    FanSession session(c.machine);
    const KeyList list = readKeyList(session.smc());
    EXPECT_EQ(namesOf(list), c.listed);
    EXPECT_EQ(list.listing.count, c.count);
    EXPECT_EQ(list.listing.listed, c.listed.size());
    EXPECT_EQ(list.listing.stoppedEarly, c.stoppedEarly);
    ASSERT_EQ(list.listing.stop.has_value(), c.stop.has_value());
    if (c.stop) {
        EXPECT_EQ(list.listing.stop->callFailed, c.stop->callFailed);
        EXPECT_EQ(list.listing.stop->result, c.stop->result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Listings, KeyListStop,
    testing::Values(StopCase{"IndexRefused",
                             MachineBuilder().fanCount(1).index(sim::Answer::refuse).build(),
                             {},
                             2,
                             true,
                             SMC::TurnDown{false, 134}},
                    StopCase{"IndexFails",
                             MachineBuilder().fanCount(1).index(sim::Answer::fail).build(),
                             {},
                             2,
                             true,
                             SMC::TurnDown{true, 0}},
                    // The SMC knows no key at index 2: result 132.
                    StopCase{"CountBeyondTheList",
                             MachineBuilder().fanCount(1).keyCount(9).build(),
                             {"FNum", "#KEY"},
                             9,
                             true,
                             SMC::TurnDown{false, 132}},
                    StopCase{"CountShortOfTheList",
                             MachineBuilder().fanCount(1).unlockSwitch().keyCount(2).build(),
                             {"FNum", "Ftst"},
                             2,
                             false,
                             std::nullopt},
                    StopCase{
                        "NoCount",
                        MachineBuilder().fanCount(1).keyCount(1).read(sim::Answer::refuse).build(),
                        {},
                        std::nullopt,
                        false,
                        std::nullopt}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

} // namespace
} // namespace aeridon
