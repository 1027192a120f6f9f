// `aeridon doctor` as a process: on every shipped Mac each fan's verdict is the one its keys call
// for and nothing is written; the M3's whole report, word for word; and Macs on which a fan
// cannot be controlled, or that have no fans, get the verdict that says why, with status 1.
#include "cli/strategy.h"
#include "sim/machine.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/shipped_machines.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "trace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

// A complete NAME=value setting, since run() puts its user argument into the tool's environment
// list unchanged. The tests choose between the two settings to get either "Root      yes" or the
// line about sudo.
constexpr const char* asRoot = "AERIDON_SIM_EUID=0";
constexpr const char* asUser = "AERIDON_SIM_EUID=501";
// Compared with the whole last line of a report, both for shipped machines whose fan count is 0
// and for the built NoFans case, so a change of wording in the tool has to be made here once.
const std::string fanless = "This Mac has no fans: there is nothing for Aeridon to control.";

using test::linesOf;

// GoogleTest makes a new fixture object for each test, so every test has its own dir_ and a trace
// that belongs to it alone. Each test calls run() once and then reads the report, the status and
// the trace; a second run in the same test would be given the same trace path.
class Doctor : public testing::Test {
  protected:
    // The machine comes as a path because the tool runs as a process of its own and loads the file
    // itself. Root is the default, so a test names a user only where the Root line matters.
    test::ToolRun run(const std::string& machinePath, const char* user = asRoot) {
        return test::runTool({"doctor"},
                             {"AERIDON_SIM_CLOCK=virtual", "AERIDON_SIM_MACHINE=" + machinePath,
                              "AERIDON_SIM_TRACE=" + dir_.file("trace.jsonl"), user});
    }
    // Call it after run(), which names the trace file read here. The space in "write " makes it
    // match the whole first word of an event, and a failure prints the event itself. An empty
    // trace passes too, so it is the checks on the report that show the tool did its work.
    void expectNoWrite() const {
        for (const test::TracedEvent& event : test::readTraceFile(dir_.file("trace.jsonl"))) {
            EXPECT_FALSE(event.what.starts_with("write ")) << event.what;
        }
    }

    // Holds the trace and, for the machines built in a test, the machine.json that the tool is
    // pointed at.
    test::TempDir dir_;
};

// The parameter is a file name within sim/machines: the test loads the machine by it to work out
// what to expect, and gives the tool the path of the same file.
class DoctorOfShippedMachine : public Doctor, public testing::WithParamInterface<std::string> {};

// The verdict each fan's keys call for: set-percent goes through the fan's mode key, lower case
// first, as the model's strategy says (the unlock only where there is an Ftst to unlock), and
// through the force bits for a fan without one.
std::string expectedVerdict(const sim::Machine& machine, int fan) {
    // The strategy is asked of chooseStrategy, so no list of models has to be kept here. A machine
    // without a model is looked up as "unknown". A target key and a valid range are taken for
    // granted: this function looks at neither.
    const StrategyChoice choice = chooseStrategy(machine.model.value_or("unknown"));
    // The order matters, as the first key found decides the answer: a fan with both F0md and F0Md
    // is expected to be driven through F0md.
    for (const char* suffix : {"md", "Md"}) {
        const std::string modeKey = test::fanKey(fan, suffix);
        if (machine.findKey(modeKey) == nullptr) {
            continue;
        }
        // Both conditions are needed, the model's strategy and the key itself. The M3, a Mac15,10
        // with Ftst and F0Md, meets both and gets "unlock through Ftst, then F0Md, about 4 s per
        // fan".
        if (choice.strategy == FanWriteStrategy::ftstUnlock && machine.findKey("Ftst")) {
            return "can be controlled: unlock through Ftst, then " + modeKey +
                   ", about 4 s per fan";
        }
        // Two kinds of Mac get here: direct models, and models meant for the unlock that have no
        // Ftst. Only the second gets the added reason, as a Mac14,6 with F0Md does: "directly,
        // through F0Md, as there is no Ftst to unlock".
        return "can be controlled: directly, through " + modeKey +
               (choice.strategy == FanWriteStrategy::ftstUnlock ? ", as there is no Ftst to unlock"
                                                                : "");
    }
    // Reached only when the fan has neither mode key, so a mode key takes precedence over the
    // force bits. The key is looked up with its trailing space, as SMC key names are four
    // characters long; the report prints it without.
    return machine.findKey("FS! ") ? "can be controlled: through its bit in FS!"
                                   : "cannot be controlled: no mode key and no force bits";
}

TEST_P(DoctorOfShippedMachine, GivesEachFanItsVerdictWithoutWriting) {
    const sim::Machine machine = test::shippedMachine(GetParam());
    // The count is the first byte of FNum. The key is used without a check, so every shipped
    // machine file must have it, with a value of at least one byte.
    const int fans = machine.findKey("FNum")->value[0];
    const test::ToolRun result = run(test::sourcePath("sim/machines/" + GetParam()));
    // A Mac without fans counts as a failure for the exit status, though its report is complete
    // and standard error stays empty.
    EXPECT_EQ(result.status, fans > 0 ? 0 : 1) << result.standardOutput;
    EXPECT_EQ(result.standardError, "");
    const std::vector<std::string> lines = linesOf(result.standardOutput);
    // Stops the test here on an empty report, as the first and last lines are read below.
    ASSERT_FALSE(lines.empty());
    // Compares only the label, the model and the colon: 10 characters, the model's own and 2 more,
    // so 20 for Mac15,10. The explanation of the strategy that follows is left to the M3's whole
    // report.
    EXPECT_EQ(lines[0].substr(0, 10 + machine.model->size() + 2),
              "Model     " + *machine.model + ": ");
    EXPECT_EQ(lines[1], "Root      yes");
    for (int fan = 0; fan < fans; ++fan) {
        SCOPED_TRACE("fan " + std::to_string(fan));
        // The space after the number keeps fan 1 from matching the header of a fan 10.
        const auto header = std::find_if(lines.begin(), lines.end(), [fan](const std::string& l) {
            return l.starts_with("Fan " + std::to_string(fan) + " ");
        });
        // A fan's block is five lines: mode, target, range, actual and verdict. If no header was
        // found the difference is 0, and the test stops before header[4] reads past the end.
        ASSERT_GE(lines.end() - header, 5);
        EXPECT_EQ(header[4], "          " + expectedVerdict(machine, fan));
    }
    // The closing line sums up all fans, so it must agree with the exit status checked above.
    EXPECT_EQ(lines.back(), fans > 0 ? "Every fan can be controlled." : fanless);
    // A screen for a Mac of up to two fans.
    EXPECT_LE(lines.size(), 24U);
    expectNoWrite();
}

INSTANTIATE_TEST_SUITE_P(Machines, DoctorOfShippedMachine,
                         testing::ValuesIn(test::shippedMachines()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, so a file name with its dot cannot serve as it stands.
                             return test::shippedMachineTestName(info.param);
                         });

// The M3's report as its owner sees it without sudo, word for word.
TEST_F(Doctor, TheM3sWholeReport) {
    // Status 0 is expected even without root: the verdict is about what the Mac allows, and the
    // missing rights show only in the Root line.
    const test::ToolRun result = run(test::sourcePath("sim/machines/m3.json"), asUser);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardError, "");
    // The text depends on m3.json as much as on the tool: a key added to that file changes the
    // count of 26, and a changed sensor reading can change the hottest one named for its group.
    EXPECT_EQ(result.standardOutput,
              "Model     Mac15,10: unlock through Ftst (Mac14 and Mac15 models other than the "
              "direct ones)\n"
              "Root      no: set-percent, set-rpm, auto and follow need sudo\n"
              "Keys      26\n"
              "Ftst      00 (\"ui8 \", 1 byte)\n"
              "FS!       none\n"
              "\n"
              "Fan 0     mode    F0Md (\"ui8 \", 1 byte): held by the system (3)\n"
              "          target  F0Tg (\"flt \")\n"
              "          range   2317 to 6898 RPM, coded as \"flt \"\n"
              "          actual  0 RPM\n"
              "          can be controlled: unlock through Ftst, then F0Md, about 4 s per fan\n"
              "\n"
              "Fan 1     mode    F1Md (\"ui8 \", 1 byte): held by the system (3)\n"
              "          target  F1Tg (\"flt \")\n"
              "          range   2502 to 7450 RPM, coded as \"flt \"\n"
              "          actual  0 RPM\n"
              "          can be controlled: unlock through Ftst, then F1Md, about 4 s per fan\n"
              "\n"
              "Sensors   cpu      6, hottest Tp0D 50.20 °C (CPU performance core)\n"
              "          gpu      2, hottest Tg05 44.10 °C (GPU)\n"
              "          battery  1, hottest TB0T 32.60 °C (battery)\n"
              "          wireless 1, hottest TW0P 38.90 °C (wireless)\n"
              "\n"
              "Every fan can be controlled.\n");
    expectNoWrite();
}

// One built Mac and what doctor must say of it. The fields are filled in by position in the list
// below, so their order here is part of every case.
struct HostileCase {
    const char* name;
    sim::Machine machine;
    const char* user;
    // May hold fewer lines than the report has for the fan: only those given are compared, from
    // the first on. MinimumUnreadable gives three and leaves the rest open.
    std::vector<std::string> fanLines; // the lines of fan 0, after its label; none: no fan 0
    std::string last;
    int status;

    // GoogleTest finds this through the argument's type and prints the name, where it would
    // otherwise dump the bytes of the structure.
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class DoctorOnAHostileMac : public Doctor, public testing::WithParamInterface<HostileCase> {};

// One fan from 1000 to 2000 RPM on a direct model, as the cases change it.
test::MachineBuilder oneFan(const test::Fan& fan = {}) {
    // Returned unbuilt, so a case can still add a key or make a read fail before it calls build().
    test::MachineBuilder builder;
    builder.model("Mac16,1").fanCount(1).fan(0, fan).key("Tp01", "flt ", test::floatBytes(50));
    return builder;
}

TEST_P(DoctorOnAHostileMac, SaysWhyAFanCannotBeControlled) {
    const HostileCase& c = GetParam();
    // The built machine goes through a file, as the tool can only be handed a path; it is then
    // loaded just as a shipped one is.
    const std::string path = dir_.file("machine.json");
    test::writeFile(path, sim::formatMachine(c.machine));
    const test::ToolRun result = run(path, c.user);
    EXPECT_EQ(result.status, c.status) << result.standardOutput;
    EXPECT_EQ(result.standardError, "");
    const std::vector<std::string> lines = linesOf(result.standardOutput);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last);
    // Takes the first match, which matters because the last line can also begin with "Fan 0", as
    // in "Fan 0 cannot be controlled."
    const auto fan = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Fan 0");
    });
    if (c.fanLines.empty()) {
        EXPECT_EQ(fan, lines.end());
    } else {
        // Guards the indexing below, and fails at once if fan 0 is not in the report. The size is
        // cast because the distance between iterators is signed.
        ASSERT_GE(lines.end() - fan, static_cast<long>(c.fanLines.size()));
        for (std::size_t i = 0; i < c.fanLines.size(); ++i) {
            // Drops the ten-character label column, "Fan 0" and its padding on the first line and
            // blanks on the others, so the cases list just the text after it.
            EXPECT_EQ(fan[static_cast<long>(i)].substr(10), c.fanLines[i]);
        }
    }
    // Made a std::string so that the characters are compared and not two pointers.
    if (std::string(c.user) == asUser) {
        EXPECT_EQ(lines[1], "Root      no: set-percent, set-rpm, auto and follow need sudo");
    }
    expectNoWrite();
}

// Most cases alter one thing about a usable fan. In RangeKeysOfTwoTypes the bytes 0x0f 0xa0 are
// 4000, and fpe2 counts quarters, hence 1000 RPM. In SpeedsInACodingThatIsNone the bytes read as
// plain integers would be 1200 and 5000, in proper order, so it is the type "ui16" that makes the
// range invalid. In TheForceBits the value 0x0001 has bit 0 set, so fan 0 is reported as manual.
// Each case's name becomes its test's name and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Macs, DoctorOnAHostileMac,
    testing::Values(
        HostileCase{"NoModeKeyAndNoForceBits",
                    oneFan({.modeSuffix = ""}).build(),
                    asRoot,
                    {"mode    none, and no FS!", "target  F0tg (\"flt \")",
                     "range   1000 to 2000 RPM, coded as \"flt \"", "actual  0 RPM",
                     "cannot be controlled: no mode key and no force bits"},
                    "Fan 0 cannot be controlled.",
                    1},
        HostileCase{"NoTargetKey",
                    oneFan({.targetSuffix = ""}).build(),
                    asRoot,
                    {"mode    F0md (\"ui8 \", 1 byte): automatic", "target  none",
                     "range   1000 to 2000 RPM, coded as \"flt \"", "actual  0 RPM",
                     "cannot be controlled: no target key"},
                    "Fan 0 cannot be controlled.",
                    1},
        HostileCase{"MinimumNotBelowMaximum",
                    oneFan({.minimum = 2000, .maximum = 1000}).build(),
                    asRoot,
                    {"mode    F0md (\"ui8 \", 1 byte): automatic", "target  F0tg (\"flt \")",
                     "range   invalid: the minimum 2000 RPM is not below the maximum 1000 RPM",
                     "actual  0 RPM", "cannot be controlled: an invalid range"},
                    "Fan 0 cannot be controlled.",
                    1},
        HostileCase{"MinimumUnreadable",
                    oneFan().on("F0Mn").read(sim::Answer::fail).build(),
                    asRoot,
                    {"mode    F0md (\"ui8 \", 1 byte): automatic", "target  F0tg (\"flt \")",
                     "range   invalid: F0Mn cannot be read"},
                    "Fan 0 cannot be controlled.",
                    1},
        // The range is read in its own keys' types, without the actual-speed key.
        HostileCase{"NoActualSpeedKey",
                    oneFan({.actualSuffix = ""}).build(),
                    asRoot,
                    {"mode    F0md (\"ui8 \", 1 byte): automatic", "target  F0tg (\"flt \")",
                     "range   1000 to 2000 RPM, coded as \"flt \"", "actual  none",
                     "can be controlled: directly, through F0md"},
                    "Every fan can be controlled.",
                    0},
        HostileCase{"RangeKeysOfTwoTypes",
                    test::MachineBuilder()
                        .model("Mac16,1")
                        .fanCount(1)
                        .fan(0, {.minimumSuffix = ""})
                        .key("F0Mn", "fpe2", {0x0f, 0xa0})
                        .build(),
                    asRoot,
                    {"mode    F0md (\"ui8 \", 1 byte): automatic", "target  F0tg (\"flt \")",
                     "range   1000 to 2000 RPM, coded as \"fpe2\" (F0Mn) and \"flt \" (F0Mx)",
                     "actual  0 RPM", "can be controlled: directly, through F0md"},
                    "Every fan can be controlled.",
                    0},
        HostileCase{"SpeedsInACodingThatIsNone",
                    test::MachineBuilder()
                        .model("Mac16,1")
                        .fanCount(1)
                        .fan(0, {.minimumSuffix = "", .maximumSuffix = ""})
                        .key("F0Mn", "ui16", {0x04, 0xb0})
                        .key("F0Mx", "ui16", {0x13, 0x88})
                        .build(),
                    asRoot,
                    {"mode    F0md (\"ui8 \", 1 byte): automatic", "target  F0tg (\"flt \")",
                     "range   invalid: F0Mn and F0Mx are not both speeds, coded as \"ui16\"",
                     "actual  0 RPM", "cannot be controlled: an invalid range"},
                    "Fan 0 cannot be controlled.",
                    1},
        HostileCase{"TheForceBits",
                    oneFan({.coding = test::Coding::fpe2, .modeSuffix = ""})
                        .key("FS! ", "ui16", {0x00, 0x01})
                        .build(),
                    asRoot,
                    // Forced already: the fan turns at its target, 0.
                    {"mode    none; its bit 0 in FS!: manual", "target  F0tg (\"fpe2\")",
                     "range   1000 to 2000 RPM, coded as \"fpe2\"", "actual  0 RPM",
                     "can be controlled: through its bit in FS!"},
                    "Every fan can be controlled.",
                    0},
        HostileCase{"TheUnlockWithoutFtst",
                    test::MachineBuilder()
                        .model("Mac14,6")
                        .fanCount(1)
                        .fan(0, {.modeSuffix = "Md"})
                        .build(),
                    asRoot,
                    {"mode    F0Md (\"ui8 \", 1 byte): automatic", "target  F0tg (\"flt \")",
                     "range   1000 to 2000 RPM, coded as \"flt \"", "actual  0 RPM",
                     "can be controlled: directly, through F0Md, as there is no Ftst to unlock"},
                    "Every fan can be controlled.",
                    0},
        HostileCase{"NotRoot",
                    oneFan().build(),
                    asUser,
                    {"mode    F0md (\"ui8 \", 1 byte): automatic", "target  F0tg (\"flt \")",
                     "range   1000 to 2000 RPM, coded as \"flt \"", "actual  0 RPM",
                     "can be controlled: directly, through F0md"},
                    "Every fan can be controlled.",
                    0},
        // A fanless Mac: a small machine of its own, with nothing but its fan count and a sensor.
        HostileCase{"NoFans",
                    test::MachineBuilder()
                        .model("Mac14,2")
                        .fanCount(0)
                        .key("Tp01", "flt ", test::floatBytes(40))
                        .build(),
                    asRoot,
                    {},
                    fanless,
                    1},
        HostileCase{"NoFanCount",
                    test::MachineBuilder().model("Mac16,1").fan(0).build(),
                    asUser,
                    {},
                    "The SMC reports no fan count: Aeridon cannot tell which fans there are.",
                    1}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// Two fans, the second without a target key: the first can be controlled, the Mac as a whole
// not.
TEST_F(Doctor, OneFanThatCannotBeControlledFailsTheMac) {
    // Fan 0 keeps the builder's defaults, so whatever fails the Mac comes from fan 1.
    const std::string path = dir_.file("machine.json");
    test::writeFile(path, sim::formatMachine(test::MachineBuilder()
                                                 .model("Mac16,1")
                                                 .fanCount(2)
                                                 .fan(0)
                                                 .fan(1, {.targetSuffix = ""})
                                                 .build()));
    const test::ToolRun result = run(path);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = linesOf(result.standardOutput);
    // Whole lines are compared, indent included. F0md in the text ties this verdict to fan 0; the
    // other verdict names no fan, and the report's last line ties it to fan 1.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "          can be controlled: directly, through F0md"),
              lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "          cannot be controlled: no target key"),
        lines.end());
    EXPECT_EQ(lines.back(), "Fan 1 cannot be controlled.");
}

} // namespace
} // namespace aeridon
