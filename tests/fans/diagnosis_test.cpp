// What doctor finds on a Mac: each fan's keys, range and verdict, by the rules set-percent goes
// by. Each case is checked against set-percent itself on the same machine: the fans doctor says
// can be controlled are exactly the fans set-percent takes. And doctor asks, never writes.
#include "fans/diagnosis.h"

#include "fan_fixture.h"
#include "fans/set_all.h"
#include "support/bytes.h"
#include "support/machine_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aeridon {
namespace {

using test::Fan;
using test::FanSession;
using test::MachineBuilder;

constexpr auto direct = FanWriteStrategy::direct;
constexpr auto unlock = FanWriteStrategy::ftstUnlock;

// What doctor should say of one fan.
struct Verdict {
    bool controllable;
    TakeRoute route = TakeRoute::direct; // when controllable
    RangeProblem rangeProblem = RangeProblem::none;
    bool noModeKey = false;
    bool noTargetKey = false;
    std::optional<std::string> unknownTargetCoding = std::nullopt;
    bool modeUnreadable = false;
    bool heldBySystem = false;
};

// One machine and what doctor must say of it under the given strategy. The fans are in index
// order, and the list is empty where no fan can be counted.
struct VerdictCase {
    const char* name;
    sim::Machine machine;
    FanWriteStrategy strategy;
    std::vector<Verdict> fans;

    // gtest finds this by argument lookup and prints the case's name in a failure, in place of the
    // raw bytes of the struct.
    friend void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }
};

const Verdict byMode = {true, TakeRoute::direct};

// Returns the builder, not the machine, so that a case can add keys or refusals before it calls
// build().
MachineBuilder oneFan(const Fan& fan = {}) {
    MachineBuilder builder;
    builder.model("Mac16,1").fanCount(1).fan(0, fan);
    return builder;
}

class FanVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(FanVerdict, AgreesWithWhatSetPercentDoes) {
    const VerdictCase& c = GetParam();
    FanSession doctor(c.machine);
    const Diagnosis diagnosis = diagnose(doctor.smc(), "Mac", c.strategy);
    for (const std::string& op : doctor.ops()) {
        EXPECT_FALSE(op.starts_with("write ")) << op;
    }
    ASSERT_EQ(diagnosis.fans.size(), c.fans.size());
    std::vector<std::int64_t> controllable;
    for (std::size_t i = 0; i < c.fans.size(); ++i) {
        SCOPED_TRACE("fan " + std::to_string(i));
        const FanDiagnosis& fan = diagnosis.fans[i];
        const Verdict& want = c.fans[i];
        EXPECT_EQ(fan.index, static_cast<std::int64_t>(i));
        EXPECT_EQ(fan.controllable, want.controllable);
        EXPECT_EQ(fan.rangeProblem, want.rangeProblem);
        EXPECT_EQ(fan.invalidRange, want.rangeProblem != RangeProblem::none);
        EXPECT_EQ(fan.noModeKey, want.noModeKey);
        EXPECT_EQ(fan.noTargetKey, want.noTargetKey);
        EXPECT_EQ(fan.unknownTargetCoding, want.unknownTargetCoding);
        EXPECT_EQ(fan.modeUnreadable, want.modeUnreadable);
        EXPECT_EQ(fan.heldBySystem, want.heldBySystem);
        if (want.controllable) {
            EXPECT_EQ(fan.route, want.route);
            controllable.push_back(fan.index);
        }
    }
    EXPECT_EQ(everyFanControllable(diagnosis),
              !c.fans.empty() && controllable.size() == c.fans.size());

    FanSession setPercent(c.machine);
    std::vector<std::int64_t> taken;
    for (const ControlledFan& fan :
         takeEveryFan(setPercent.smc(), FanTarget::percent(50), c.strategy).fans) {
        taken.push_back(fan.index);
    }
    EXPECT_EQ(taken, controllable) << setPercent.standardError();
}

INSTANTIATE_TEST_SUITE_P(
    Machines, FanVerdict,
    testing::Values(
        VerdictCase{"Direct", oneFan().build(), direct, {byMode}},
        VerdictCase{"UpperCaseVariants",
                    oneFan({.modeSuffix = "Md", .targetSuffix = "Tg"}).build(),
                    direct,
                    {byMode}},
        VerdictCase{"Unlock",
                    oneFan({.modeSuffix = "Md"}).unlockSwitch().thermalManager(3500).build(),
                    unlock,
                    {{true, TakeRoute::unlock}}},
        // Without Ftst the unlock cannot start: set-percent writes the mode key all the same.
        VerdictCase{
            "UnlockWithoutFtst", oneFan().build(), unlock, {{true, TakeRoute::directForLackOf}}},
        VerdictCase{"ForceBits",
                    oneFan({.coding = test::Coding::fpe2, .modeSuffix = ""})
                        .key("FS! ", "ui16", {0x00, 0x00})
                        .build(),
                    direct,
                    {{true, TakeRoute::forceBits}}},
        VerdictCase{"NoModeKeyAndNoForceBits",
                    oneFan({.modeSuffix = ""}).build(),
                    direct,
                    {{false, {}, RangeProblem::none, true}}},
        VerdictCase{"NoTargetKey",
                    oneFan({.targetSuffix = ""}).build(),
                    direct,
                    {{false, {}, RangeProblem::none, false, true}}},
        VerdictCase{"NothingButARange",
                    oneFan({.modeSuffix = "", .targetSuffix = ""}).build(),
                    unlock,
                    {{false, {}, RangeProblem::none, true, true}}},
        VerdictCase{"MinimumNotBelowMaximum",
                    oneFan({.minimum = 2000, .maximum = 2000}).build(),
                    direct,
                    {{false, {}, RangeProblem::minimumNotBelow}}},
        VerdictCase{"NoMinimumKey",
                    oneFan({.minimumSuffix = ""}).build(),
                    direct,
                    {{false, {}, RangeProblem::minimumUnread}}},
        VerdictCase{"MaximumUnreadable",
                    oneFan().on("F0Mx").read(sim::Answer::refuse).build(),
                    direct,
                    {{false, {}, RangeProblem::maximumUnread}}},
        // Each end of the range is coded as its own key's type says; the actual-speed key plays no
        // part.
        VerdictCase{"NoActualSpeedKey",
                    oneFan({.actualSuffix = ""}).build(),
                    direct,
                    {{true, TakeRoute::direct}}},
        VerdictCase{"ActualSpeedInAnotherCoding",
                    MachineBuilder()
                        .fanCount(1)
                        .fan(0, {.actualSuffix = ""})
                        .key("F0Ac", "ui16", {0x00, 0x00})
                        .build(),
                    direct,
                    {{true, TakeRoute::direct}}},
        VerdictCase{"RangeKeysOfAnotherType",
                    MachineBuilder()
                        .fanCount(1)
                        .fan(0, {.minimumSuffix = "", .maximumSuffix = ""})
                        .key("F0Mn", "ui16", {0x04, 0xb0})
                        .key("F0Mx", "ui16", {0x13, 0x88})
                        .build(),
                    direct,
                    {{false, {}, RangeProblem::notSpeeds}}},
        VerdictCase{"EverythingWrong",
                    oneFan({.minimum = 3000, .maximum = 2000, .modeSuffix = "", .targetSuffix = ""})
                        .build(),
                    direct,
                    {{false, {}, RangeProblem::minimumNotBelow, true, true}}},
        VerdictCase{"OneFanOfTwo",
                    MachineBuilder().fanCount(2).fan(0).fan(1, {.targetSuffix = ""}).build(),
                    direct,
                    {byMode, {false, {}, RangeProblem::none, false, true}}},
        // A target key in a coding no speed is written in: a ui16 target would get four times
        // the speed, were it written as fpe2.
        VerdictCase{"TargetKeyCodedAsUi16",
                    oneFan({.targetSuffix = ""}).key("F0tg", "ui16", {0x00, 0x00}).build(),
                    direct,
                    {{false, {}, RangeProblem::none, false, false, "ui16"}}},
        VerdictCase{"TargetKeyCodedAsSp78",
                    oneFan({.targetSuffix = ""}).key("F0tg", "sp78", {0x00, 0x00}).build(),
                    unlock,
                    {{false, {}, RangeProblem::none, false, false, "sp78"}}},
        VerdictCase{"TargetKeyCodedAsUi32",
                    oneFan({.targetSuffix = ""}).key("F0tg", "ui32", {0, 0, 0, 0}).build(),
                    direct,
                    {{false, {}, RangeProblem::none, false, false, "ui32"}}},
        // A mode that cannot be read can never be read back as manual.
        VerdictCase{"ModeKeyUnreadable",
                    oneFan().on("F0md").read(sim::Answer::refuse).build(),
                    direct,
                    {{false, {}, RangeProblem::none, false, false, std::nullopt, true}}},
        VerdictCase{"ForceBitsUnreadable",
                    oneFan({.coding = test::Coding::fpe2, .modeSuffix = ""})
                        .key("FS! ", "ui16", {0x00, 0x00})
                        .read(sim::Answer::fail)
                        .build(),
                    direct,
                    {{false, {}, RangeProblem::none, false, false, std::nullopt, true}}},
        // The system daemon holds the fan, and the model's strategy has no unlock (or the SMC no
        // Ftst) to take it: its mode reads the daemon's value, and set-percent's writes are
        // refused.
        VerdictCase{"HeldBySystemUnderDirect",
                    oneFan({.modeSuffix = "Md"}).unlockSwitch().thermalManager(3500).build(),
                    direct,
                    {{false, {}, RangeProblem::none, false, false, std::nullopt, false, true}}},
        VerdictCase{"HeldBySystemWithoutFtst",
                    oneFan({.modeSuffix = "Md"}).thermalManager(3500).build(),
                    unlock,
                    {{false, {}, RangeProblem::none, false, false, std::nullopt, false, true}}},
        VerdictCase{"NoFans", MachineBuilder().fanCount(0).build(), direct, {}},
        VerdictCase{"NoFanCount", MachineBuilder().fan(0).build(), direct, {}}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

// doctor reads what status reads, with status's requests first and in its order, then only what
// status did not ask: "Ftst" under the direct strategy. No key is asked about or read twice.
TEST(Diagnosis, AsksStatusFirstThenOnlyWhatItLacks) {
    // The machine has an Ftst key, a fan and a sensor, so status has something of each to read
    // while Ftst remains for doctor to ask about.
    const sim::Machine machine =
        oneFan().unlockSwitch().key("Tp01", "flt ", test::floatBytes(50)).build();
    // The expected requests are recorded from a real status run on the same machine, so a change
    // in what status reads needs no change here.
    FanSession status(machine);
    readStatus(status.smc(), "Mac16,1", direct);
    FanSession doctor(machine);
    const Diagnosis diagnosis = diagnose(doctor.smc(), "Mac16,1", direct);

    test::Ops expected = status.ops();
    // The whole lists are compared, so a repeated request, or one of doctor's own placed among
    // those of status, fails the test.
    test::append(expected, {"info Ftst", "read Ftst"});
    EXPECT_EQ(doctor.ops(), expected);
    // Stops here if the key was not found, since the next line dereferences it.
    ASSERT_TRUE(diagnosis.unlockKey.has_value());
    EXPECT_EQ(test::hexBytes(diagnosis.unlockKey->value->bytes()), "00");
    // The machine has no "FS! " key, and the diagnosis must say so with an empty optional.
    EXPECT_FALSE(diagnosis.forceBits.has_value());
}

} // namespace
} // namespace aeridon
