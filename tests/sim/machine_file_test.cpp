// Machine files: what a malformed one is told, and that none brings the simulator down.
#include "driver_client.h"
#include "signal_recorder.h"
#include "sim/machine.h"
#include "sim/simulator.h"
#include "special_files.h"
#include "support/machine_builder.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace aeridon {
namespace {

// One row of the malformed-file table. The name becomes the last part of the test's name, so it
// must be unique and made of letters, digits or underscores, as GoogleTest demands. The error is
// the whole message, path included, because the test compares it for equality and not for a
// matching part.
struct MalformedMachine {
    const char* name;
    std::string text;
    std::string error;
};

class SimMalformedMachine : public testing::TestWithParam<MalformedMachine> {};

// Runs once for each row. A row passes only if the parser returns no machine and fills in exactly
// the expected message, so a change to the wording of a parser message has to be made in the table
// as well.
TEST_P(SimMalformedMachine, IsRefusedWithItsError) {
    std::string error;
    EXPECT_FALSE(sim::parseMachine(GetParam().text, error).has_value());
    EXPECT_EQ(error, GetParam().error);
}

// Wraps one entry in a machine that has nothing else, so the messages of these rows begin with
// "keys[0]". The text is pasted in unchecked, which lets a row pass something that is no object,
// or several entries at once: DuplicateKey passes three separated by commas, and its error is
// therefore at keys[2].
std::string withKey(const std::string& entry) {
    return R"({"keys": [)" + entry + "]}";
}

// The same for the thermal manager: its text becomes the only field of the machine, so any
// complaint must come from the manager itself. The argument is raw JSON, which is how
// ManagerNotObject can pass an array.
std::string withManager(const std::string& manager) {
    return R"({"thermal_manager": )" + manager + "}";
}

// The upper limit is the largest 32-bit unsigned value. The rows named TooLarge that expect this
// text, or the one for calls, use 4294967296, one more than fits, so a parser that cut the number
// down to 0 would be caught.
const std::string wholeNumber = "must be a whole number from 0 to 4294967295";
// Calls are counted from 1.
const std::string wholeCall = "must be a whole number from 1 to 4294967295";
// Key information and reads may also be refused with a result of the machine's own.
const std::string requestAnswer = "must be ok, refuse, fail or a result from 1 to 255";

// Each row is meant to have one thing wrong, so that the message can only come from that check.
// Byte positions count from 1 and may lie just past the end: the Truncated text is 10 bytes long
// and fails at byte 11. In TrailingComma the closing brace is byte 22, where another field had to
// begin. ValueTooLong has 66 hex digits, which is 33 bytes, one over the limit of 32.
INSTANTIATE_TEST_SUITE_P(
    Texts, SimMalformedMachine,
    testing::Values(
        MalformedMachine{"Empty", "", "not valid JSON (at byte 1)"},
        MalformedMachine{"Truncated", R"({"keys": [)", "not valid JSON (at byte 11)"},
        MalformedMachine{"TrailingComma", R"({"model": "Mac15,10",})",
                         "not valid JSON (at byte 22)"},
        MalformedMachine{"NotAnObject", "[]", "machine: must be a JSON object"},
        MalformedMachine{"UnknownField", R"({"modle": "Mac15,10"})", "modle: unknown field"},
        MalformedMachine{"AboutNotText", R"({"about": 1})", "about: must be a text"},
        MalformedMachine{"ModelNotText", R"({"model": 15})", "model: must be a text"},
        MalformedMachine{"UnknownOpen", R"({"open": "sometimes"})",
                         "open: must be ok, no_service, lookup_fails or refused"},
        MalformedMachine{"IndexIgnore", R"({"index": "ignore"})",
                         "index: must be ok, refuse or fail"},
        MalformedMachine{"IndexUnknown", R"({"index": "sometimes"})",
                         "index: must be ok, refuse or fail"},
        MalformedMachine{"IndexNotText", R"({"index": false})",
                         "index: must be ok, refuse or fail"},
        MalformedMachine{"WritesNeedRootNumber", R"({"writes_need_root": 1})",
                         "writes_need_root: must be true or false"},
        MalformedMachine{"WritesNeedRootText", R"({"writes_need_root": "true"})",
                         "writes_need_root: must be true or false"},
        MalformedMachine{"WritesNeedRootNull", R"({"writes_need_root": null})",
                         "writes_need_root: must be true or false"},
        MalformedMachine{"ModelNulNumber", R"({"model_nul": 0})",
                         "model_nul: must be true or false"},
        MalformedMachine{"ModelNulText", R"({"model_nul": "false"})",
                         "model_nul: must be true or false"},
        MalformedMachine{"ModelFailuresNotArray", R"({"model_failures": 2})",
                         "model_failures: must be an array"},
        MalformedMachine{"ModelFailuresZero", R"({"model_failures": [0]})",
                         "model_failures[0]: " + wholeCall},
        MalformedMachine{"ModelFailuresText", R"({"model_failures": [1, "2"]})",
                         "model_failures[1]: " + wholeCall},
        MalformedMachine{"ModelFailuresFraction", R"({"model_failures": [1.5]})",
                         "model_failures[0]: " + wholeCall},
        MalformedMachine{"ModelFailuresNegative", R"({"model_failures": [-2]})",
                         "model_failures[0]: " + wholeCall},
        MalformedMachine{"ModelFailuresTooLarge", R"({"model_failures": [4294967296]})",
                         "model_failures[0]: " + wholeCall},
        MalformedMachine{"ModelFailuresRepeated", R"({"model_failures": [2, 3, 2]})",
                         "model_failures[2]: names call 2 a second time"},
        MalformedMachine{"KeysNotArray", R"({"keys": {}})", "keys: must be an array"},
        MalformedMachine{"KeyNotObject", withKey("5"), "keys[0]: must be an object"},
        MalformedMachine{"KeyWithoutType", withKey(R"({"key": "FNum"})"),
                         "keys[0]: needs both key and type"},
        MalformedMachine{"KeyUnknownField",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "sise": 1})"),
                         "keys[0].sise: unknown field"},
        MalformedMachine{"KeyThreeCharacters", withKey(R"({"key": "FNu", "type": "ui8 "})"),
                         "keys[0].key: must be exactly four characters"},
        MalformedMachine{"KeyFiveCharacters", withKey(R"({"key": "F10md", "type": "ui8 "})"),
                         "keys[0].key: must be exactly four characters"},
        MalformedMachine{"KeyNotText", withKey(R"({"key": 1234, "type": "ui8 "})"),
                         "keys[0].key: must be a text"},
        // Four bytes, but only three characters, one of them beyond ASCII.
        MalformedMachine{"KeyNotAscii", withKey(R"({"key": "F\u00e9m", "type": "ui8 "})"),
                         "keys[0].key: must be printable ASCII"},
        MalformedMachine{"KeyControlCharacter", withKey(R"({"key": "F\u00010m", "type": "ui8 "})"),
                         "keys[0].key: must be printable ASCII"},
        MalformedMachine{"TypeThreeCharacters", withKey(R"({"key": "FNum", "type": "ui8"})"),
                         "keys[0].type: must be exactly four characters"},
        MalformedMachine{"ValueNotHex",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "value": "0g"})"),
                         "keys[0].value: must be 0 to 32 hex bytes"},
        MalformedMachine{"ValueOddDigits",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "value": "012"})"),
                         "keys[0].value: must be 0 to 32 hex bytes"},
        MalformedMachine{"ValueTooLong",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "value": ")" +
                                 std::string(66, 'a') + R"("})"),
                         "keys[0].value: must be 0 to 32 hex bytes"},
        MalformedMachine{"ValueNotText", withKey(R"({"key": "FNum", "type": "ui8 ", "value": 2})"),
                         "keys[0].value: must be 0 to 32 hex bytes"},
        MalformedMachine{"SizeNegative", withKey(R"({"key": "FNum", "type": "ui8 ", "size": -1})"),
                         "keys[0].size: " + wholeNumber},
        MalformedMachine{"SizeFraction", withKey(R"({"key": "FNum", "type": "ui8 ", "size": 1.5})"),
                         "keys[0].size: " + wholeNumber},
        MalformedMachine{"SizeTooLarge",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "size": 4294967296})"),
                         "keys[0].size: " + wholeNumber},
        MalformedMachine{"InfoIgnore",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "info": "ignore"})"),
                         "keys[0].info: " + requestAnswer},
        MalformedMachine{"ReadIgnore",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "read": "ignore"})"),
                         "keys[0].read: " + requestAnswer},
        // 0 is success, not a refusal; a result is one byte.
        MalformedMachine{"InfoResultZero", withKey(R"({"key": "FNum", "type": "ui8 ", "info": 0})"),
                         "keys[0].info: " + requestAnswer},
        MalformedMachine{"ReadResultTooLarge",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "read": 256})"),
                         "keys[0].read: " + requestAnswer},
        MalformedMachine{"ReadResultText",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "read": "132"})"),
                         "keys[0].read: " + requestAnswer},
        MalformedMachine{"ReadResultFraction",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "read": 132.5})"),
                         "keys[0].read: " + requestAnswer},
        MalformedMachine{"WriteResult", withKey(R"({"key": "FNum", "type": "ui8 ", "write": 132})"),
                         "keys[0].write: must be ok, refuse, fail or ignore"},
        // Only a key whose key information is turned down may leave its type out.
        MalformedMachine{"NoTypeWithKeyInformation",
                         withKey(R"({"key": "FNum", "read": "refuse"})"),
                         "keys[0]: needs both key and type"},
        MalformedMachine{"NoKeyWithRefusedKeyInformation", withKey(R"({"info": "refuse"})"),
                         "keys[0]: needs both key and type"},
        MalformedMachine{"WriteUnknown",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "write": "maybe"})"),
                         "keys[0].write: must be ok, refuse, fail or ignore"},
        MalformedMachine{"UnknownPresence",
                         withKey(R"({"key": "F0md", "type": "ui8 ", "present": "sometimes"})"),
                         "keys[0].present: must be always, locked or unlocked"},
        MalformedMachine{"PresenceWithoutManager",
                         withKey(R"({"key": "F0md", "type": "ui8 ", "present": "unlocked"})"),
                         "keys[0].present: locked and unlocked need a thermal_manager"},
        MalformedMachine{"RefuseWritesText",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "refuse_writes": "2"})"),
                         "keys[0].refuse_writes: " + wholeNumber},
        MalformedMachine{"ReplyDataSizeNegative",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "reply_data_size": -1})"),
                         "keys[0].reply_data_size: " + wholeNumber},
        MalformedMachine{"ReplyDataSizeText",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "reply_data_size": "4"})"),
                         "keys[0].reply_data_size: " + wholeNumber},
        MalformedMachine{
            "ReplyDataSizeTooLarge",
            withKey(R"({"key": "FNum", "type": "ui8 ", "reply_data_size": 4294967296})"),
            "keys[0].reply_data_size: " + wholeNumber},
        MalformedMachine{"AbsentCallsNotArray",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "absent_calls": 2})"),
                         "keys[0].absent_calls: must be an array"},
        MalformedMachine{"RefusedCallsNotArray",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "refused_calls": 2})"),
                         "keys[0].refused_calls: must be an array"},
        MalformedMachine{"FailedCallsZero",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "failed_calls": [0]})"),
                         "keys[0].failed_calls[0]: " + wholeCall},
        MalformedMachine{"AbsentCallsZero",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "absent_calls": [1, 0]})"),
                         "keys[0].absent_calls[1]: " + wholeCall},
        MalformedMachine{"AbsentCallsNull",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "absent_calls": [null]})"),
                         "keys[0].absent_calls[0]: " + wholeCall},
        MalformedMachine{
            "AbsentCallsTooLarge",
            withKey(R"({"key": "FNum", "type": "ui8 ", "absent_calls": [4294967296]})"),
            "keys[0].absent_calls[0]: " + wholeCall},
        MalformedMachine{"AbsentCallsRepeated",
                         withKey(R"({"key": "FNum", "type": "ui8 ", "absent_calls": [4, 4]})"),
                         "keys[0].absent_calls[1]: names call 4 a second time"},
        MalformedMachine{"DuplicateKey", withKey(R"({"key": "FNum", "type": "ui8 "},
                                    {"key": "F0Ac", "type": "flt "},
                                    {"key": "FNum", "type": "ui8 "})"),
                         "keys[2].key: names FNum a second time"},
        MalformedMachine{"ManagerNotObject", withManager("[]"),
                         "thermal_manager: must be an object"},
        MalformedMachine{"ManagerIncomplete", withManager(R"({"settle_ms": 10})"),
                         "thermal_manager: needs settle_ms and system_mode"},
        MalformedMachine{"ManagerUnknownField",
                         withManager(R"({"settle_ms": 1, "system_mode": 3, "delay": 2})"),
                         "thermal_manager.delay: unknown field"},
        MalformedMachine{"ManagerSystemModeTooLarge",
                         withManager(R"({"settle_ms": 1, "system_mode": 256})"),
                         "thermal_manager.system_mode: must be a whole number from 0 to 255"},
        MalformedMachine{"ManagerSettleNegative",
                         withManager(R"({"settle_ms": -5, "system_mode": 3})"),
                         "thermal_manager.settle_ms: " + wholeNumber},
        MalformedMachine{"ManagerUnlockKeyShort",
                         withManager(R"({"unlock_key": "Ft", "settle_ms": 1, "system_mode": 3})"),
                         "thermal_manager.unlock_key: must be exactly four characters"}),
    [](const testing::TestParamInfo<MalformedMachine>& info) { return info.param.name; });

// Pins the value of each optional field that a file may leave out. Code that builds a machine from
// a short file relies on these, so a changed default changes what existing machine files mean.
TEST(SimMachineFile, DefaultsFillWhatTheFileLeavesOut) {
    std::string error;
    // The first key gives a value but no size, the second a size but no value, and the manager
    // only the two fields it cannot do without. The spaces between the hex bytes are accepted and
    // do not count towards the length.
    const std::optional<sim::Machine> machine = sim::parseMachine(
        R"({"keys": [{"key": "F0Ac", "type": "flt ", "value": "00 00 96 44"},
                     {"key": "Fbig", "type": "ch8*", "size": 40}],
            "thermal_manager": {"settle_ms": 3500, "system_mode": 3}})",
        error);
    // An ASSERT and not an EXPECT, because it leaves the test at once: the lines below look into
    // the optional, which must hold a machine by then. The same holds for the other ASSERT lines
    // on a parsed machine.
    ASSERT_TRUE(machine.has_value()) << error;
    EXPECT_FALSE(machine->model.has_value());
    EXPECT_EQ(machine->open, sim::OpenBehaviour::ok);
    EXPECT_EQ(machine->findKey("F0Ac")->size, 4u); // the value's length
    // A size may exceed the 32 bytes that a value can hold. It is a number of its own, taken as
    // given, and not checked against the value, which this key leaves out.
    EXPECT_EQ(machine->findKey("Fbig")->size, 40u);
    EXPECT_EQ(machine->findKey("Fbig")->write, sim::Answer::ok);
    ASSERT_TRUE(machine->thermalManager.has_value());
    // The manager in the text names no unlock key, so this is the default name. A file may give
    // another one, which must have four characters, as the ManagerUnlockKeyShort row shows.
    EXPECT_EQ(machine->thermalManager->unlockKey, "Ftst");
    EXPECT_FALSE(machine->writesNeedRoot);
    EXPECT_TRUE(machine->modelNul);
    EXPECT_EQ(machine->modelFailures, std::vector<std::uint32_t>{});
    EXPECT_EQ(machine->index, sim::Answer::ok);
    // Zero and the empty list are what a key holds when its entry does not mention these options.
    // Both keys are checked, so the result does not depend on whether the entry gave a value or a
    // size.
    for (const char* name : {"F0Ac", "Fbig"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(machine->findKey(name)->replyDataSize, 0u);
        EXPECT_EQ(machine->findKey(name)->absentCalls, std::vector<std::uint32_t>{});
    }
}

// The options that make the model and the keys misbehave for chosen calls only, read as given
// and in the order given.
TEST(SimMachineFile, CallOptionsAreReadAsGiven) {
    // The numbers are chosen so that tidying would show: the lists are not in rising order, and
    // 4294967295 is the largest value the fields hold, which a signed 32-bit type would spoil.
    std::string error;
    const std::optional<sim::Machine> machine = sim::parseMachine(
        R"({"model": "Mac15,3", "model_nul": false, "model_failures": [4, 2, 4294967295],
            "keys": [{"key": "F0tg", "type": "flt ", "value": "00 00 96 44",
                      "reply_data_size": 4294967295, "absent_calls": [7, 1]},
                     {"key": "F0md", "type": "ui8 ", "absent_calls": []}]})",
        error);
    ASSERT_TRUE(machine.has_value()) << error;
    EXPECT_FALSE(machine->modelNul);
    // Comparing whole vectors checks the order too. A parser that sorted the calls while looking
    // for repeated ones would give 2, 4, 4294967295 and fail here.
    EXPECT_EQ(machine->modelFailures, (std::vector<std::uint32_t>{4, 2, 4294967295u}));
    EXPECT_EQ(machine->findKey("F0tg")->replyDataSize, 4294967295u);
    EXPECT_EQ(machine->findKey("F0tg")->absentCalls, (std::vector<std::uint32_t>{7, 1}));
    // An empty array is accepted and gives the same empty list as leaving the field out, so it is
    // no error to write one.
    EXPECT_EQ(machine->findKey("F0md")->absentCalls, std::vector<std::uint32_t>{});

    // The first machine shows that false is read, and this one that true may also be written out.
    // As true is the default as well, this second check alone could not tell a field that was read
    // from one that was ignored.
    const std::optional<sim::Machine> withNul =
        sim::parseMachine(R"({"model": "Mac15,3", "model_nul": true})", error);
    ASSERT_TRUE(withNul.has_value()) << error;
    EXPECT_TRUE(withNul->modelNul);
}

// A refusal with a result of its own, as a real Mac's SMC gave it; the type of a key whose key
// information is turned down may be left out, since the SMC never told it.
TEST(SimMachineFile, RefusalResultsAndUnknownTypesAreReadAsGiven) {
    // A policy is given either as a word or as a number from 1 to 255. Both end up in two fields:
    // the answer, and the result byte that goes with a refusal. The five keys cover the number,
    // the words "refuse" and "fail", and a key with no policy at all.
    std::string error;
    const std::optional<sim::Machine> machine = sim::parseMachine(
        R"({"keys": [{"key": "Kinf", "info": 132},
                     {"key": "Kfai", "info": "fail"},
                     {"key": "Kred", "type": "ui8 ", "size": 1, "read": 255},
                     {"key": "Kref", "type": "ui8 ", "info": "refuse", "read": 1},
                     {"key": "Kok ", "type": "ui8 "}]})",
        error);
    ASSERT_TRUE(machine.has_value()) << error;
    const sim::SimKey& info = *machine->findKey("Kinf");
    // A type that was left out is kept as an empty text, not as four blanks. Code that uses the
    // type has to allow for that when key information is refused or fails.
    EXPECT_EQ(info.type, "");
    EXPECT_EQ(info.info, sim::Answer::refuse);
    // The number in the file does two things: it turns the answer into a refusal, checked above,
    // and it is kept here as the result to give. With "info": 132 the key holds refuse and 132.
    EXPECT_EQ(info.infoRefusal, 132);
    EXPECT_EQ(machine->findKey("Kfai")->info, sim::Answer::fail);
    EXPECT_EQ(machine->findKey("Kfai")->type, "");
    const sim::SimKey& read = *machine->findKey("Kred");
    EXPECT_EQ(read.info, sim::Answer::ok);
    EXPECT_EQ(read.read, sim::Answer::refuse);
    EXPECT_EQ(read.readRefusal, 255);
    // Key information and reads keep separate results. This key sets 255 for reads only, so the
    // result for key information stays at the default of 134.
    EXPECT_EQ(read.infoRefusal, 134);
    const sim::SimKey& named = *machine->findKey("Kref");
    EXPECT_EQ(named.type, "ui8 ");
    // The word "refuse" carries no number, so the default of 134 stands. The same key gives 1 for
    // reads, the smallest number allowed, since 0 would mean success.
    EXPECT_EQ(named.infoRefusal, 134);
    EXPECT_EQ(named.readRefusal, 1);
    // The default result is filled in even for a key that refuses nothing. The refusal fields
    // alone therefore do not say whether a request is refused; the answer fields do.
    EXPECT_EQ(machine->findKey("Kok ")->infoRefusal, 134);
    EXPECT_EQ(machine->findKey("Kok ")->readRefusal, 134);
}

TEST(SimMachineFile, WritesNeedRootIsReadAsGiven) {
    // Both values are tried because false is also the default: only the true case proves that the
    // field is read, and only the false case that it may be written out.
    for (const bool needRoot : {true, false}) {
        SCOPED_TRACE(needRoot);
        std::string error;
        // The value goes in without quotes, giving {"writes_need_root": true}. With quotes it
        // would be a text, which the WritesNeedRootText row expects to be refused. The std::string
        // around the first piece is needed because two plain literals cannot be joined with a plus
        // sign.
        const std::optional<sim::Machine> machine = sim::parseMachine(
            std::string(R"({"writes_need_root": )") + (needRoot ? "true" : "false") + "}", error);
        ASSERT_TRUE(machine.has_value()) << error;
        EXPECT_EQ(machine->writesNeedRoot, needRoot);
    }
}

TEST(SimMachineFile, IndexIsReadAsGiven) {
    // The full set of words that the field takes. "ignore" is missing on purpose, as it is an
    // answer for writes only, and the IndexIgnore row checks that it is refused here.
    const std::pair<const char*, sim::Answer> cases[] = {
        {"ok", sim::Answer::ok}, {"refuse", sim::Answer::refuse}, {"fail", sim::Answer::fail}};
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        std::string error;
        const std::optional<sim::Machine> machine =
            sim::parseMachine(std::string(R"({"index": ")") + name + R"("})", error);
        ASSERT_TRUE(machine.has_value()) << error;
        EXPECT_EQ(machine->index, answer);
    }
}

// Every cut-short copy of a real machine file is malformed; each must be refused with a
// reason, never taken in part and never crash.
TEST(SimMachineFile, EveryTruncationOfAShippedMachineIsRefused) {
    std::string error;
    const std::string path = test::sourcePath("sim/machines/m3.json");
    const std::string text = test::readFile(path);
    // The whole text must parse first. If it did not, the refusals below would prove nothing,
    // since each cut might be refused for the fault of the whole file.
    ASSERT_TRUE(sim::parseMachine(text, error).has_value()) << error;
    // One past the last character that is neither a space nor a newline. Cuts beyond it lose only
    // trailing white space and leave a complete file, which would rightly be accepted. For "{}"
    // followed by a newline this gives 2, so the lengths 0 and 1 are tried.
    const std::size_t end = text.find_last_not_of(" \n") + 1;
    for (std::size_t length = 0; length < end; ++length) {
        // Without this the message from the previous length would still be there, and the check
        // for a non-empty error could pass although this length gave no reason.
        error.clear();
        EXPECT_FALSE(sim::parseMachine(text.substr(0, length), error).has_value()) << length;
        EXPECT_FALSE(error.empty()) << length;
    }
}

// The tool meets a machine file through AERIDON_SIM_MACHINE; one that cannot be used gives
// one line naming the file and the reason, and a registry without "AppleSMC".
class SimMachineFromEnvironment : public testing::Test {
  protected:
    // Cleared before as well as after each test: before, because the shell that started the test
    // program may have set some of these variables, and after, because the environment belongs to
    // the whole process and would carry over to the next test.
    void SetUp() override { clearEnvironment(); }
    void TearDown() override { clearEnvironment(); }

    // The list has to name each variable that a test here sets, or that could change what the
    // simulator reports. One left out would keep its value from test to test and make the results
    // depend on their order.
    static void clearEnvironment() {
        for (const char* name : {"AERIDON_SIM_MACHINE", "AERIDON_SIM_STATE", "AERIDON_SIM_TRACE",
                                 "AERIDON_SIM_CLOCK", "AERIDON_SIM_EUID", "AERIDON_SIM_SIGNAL",
                                 "AERIDON_SIM_WALL_CLOCK", "AERIDON_SIM_TERMINAL"}) {
            unsetenv(name);
        }
    }

    // The simulator for a machine file at `path`, on the virtual clock so that nothing here
    // can sleep.
    std::unique_ptr<sim::Simulator> fromEnvironment(const std::string& path) {
        // The last argument makes setenv replace a value already there, so a test may call this
        // repeatedly with new paths. Any other variable must be set before the call, because the
        // simulator is built from the environment within it.
        setenv("AERIDON_SIM_MACHINE", path.c_str(), 1);
        setenv("AERIDON_SIM_CLOCK", "virtual", 1);
        // Problems are passed to the callback one line at a time and collected in the fixture.
        // Nothing is cleared here, so a test that builds several simulators must empty the list
        // itself between them.
        return sim::Simulator::fromEnvironment(
            [this](const std::string& line) { reported.push_back(line); });
    }

    test::TempDir dir;
    // What the callback received, in order. The tests compare it with the simulator's own list of
    // problems, which must hold the same lines: one is told as it happens, the other can be asked
    // for later.
    std::vector<std::string> reported;
};

TEST_F(SimMachineFromEnvironment, MalformedFileGivesOneLineAndNoService) {
    const std::string path = dir.file("machine.json");
    test::writeFile(path, R"({"keys": [{"key": "FNum", "type": "ui8"}]})");

    const auto simulator = fromEnvironment(path);

    // The message is made of three parts: the kind of file, its path, and the parser's error
    // unchanged. Comparing the whole vector also makes sure that there is exactly one line.
    const std::vector<std::string> expected{"aeridon: simulated machine " + path +
                                            ": keys[0].type: must be exactly four characters"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator->problems(), expected);
    EXPECT_EQ(simulator->machine(), nullptr);
    // A simulator is still returned when its machine cannot be used. The failure shows to a client
    // only when it tries to open the driver, just as on a computer without the service.
    EXPECT_FALSE(test::DriverClient(*simulator).isOpen());
}

// The path is never created. The reason is the system's own text for a missing file, not a message
// of the machine file parser, as there was no text to parse.
TEST_F(SimMachineFromEnvironment, MissingFileGivesOneLineAndNoService) {
    const std::string path = dir.file("absent.json");

    const auto simulator = fromEnvironment(path);

    const std::vector<std::string> expected{"aeridon: simulated machine " + path +
                                            ": No such file or directory"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator->problems(), expected);
    EXPECT_EQ(simulator->machine(), nullptr);
    EXPECT_FALSE(test::DriverClient(*simulator).isOpen());
}

// An empty list of keys is a valid machine, and its driver opens. This is the counterpart of the
// two tests above: no line is reported, and the same three things are checked.
TEST_F(SimMachineFromEnvironment, GoodFileIsUsedSilently) {
    const std::string path = dir.file("machine.json");
    test::writeFile(path, R"({"model": "Mac14,6", "keys": []})");

    const auto simulator = fromEnvironment(path);

    EXPECT_EQ(reported, std::vector<std::string>{});
    EXPECT_EQ(simulator->problems(), std::vector<std::string>{});
    ASSERT_NE(simulator->machine(), nullptr);
    EXPECT_EQ(simulator->machine()->model, "Mac14,6");
    EXPECT_TRUE(test::DriverClient(*simulator).isOpen());
}

// The other variables reach the simulator too: the state and trace files, reported through the
// same callback and in the order they were met, and the clock.
TEST_F(SimMachineFromEnvironment, StateTraceAndClockComeFromTheEnvironment) {
    const std::string machinePath = dir.file("machine.json");
    // The machine is written by the formatter and read back by the parser, so this also relies on
    // the two agreeing. The switch puts the key "Ftst" into the machine, which the state file
    // below needs.
    test::writeFile(machinePath, sim::formatMachine(test::MachineBuilder().unlockSwitch().build()));
    const std::string statePath = dir.file("state.json");
    // Key values in a state file are hex texts, as in a machine file. This one has no "machine"
    // part to say which machine it belongs to, and it is still accepted.
    test::writeFile(statePath, R"({"keys": {"Ftst": "01"}})");
    const std::string tracePath = dir.file("trace.jsonl");
    setenv("AERIDON_SIM_STATE", statePath.c_str(), 1);
    setenv("AERIDON_SIM_TRACE", tracePath.c_str(), 1);

    const auto simulator = fromEnvironment(machinePath);

    EXPECT_EQ(reported, std::vector<std::string>{});
    ASSERT_NE(simulator->machine(), nullptr);
    EXPECT_EQ(simulator->machine()->findKey("Ftst")->value[0], 0x01);
    // On the virtual clock the pause returns without sleeping and moves the time forward by its
    // length, from 0 to 250000 microseconds.
    simulator->pause(250'000);
    EXPECT_EQ(simulator->nowMicroseconds(), 250'000u);
    // The line carries the time at which the pause began, 0, and not the time at its end. It is
    // read while the simulator still exists, so trace lines must reach the file without waiting
    // for the simulator to be destroyed.
    EXPECT_EQ(test::readFile(tracePath), "{\"t_us\":0,\"pause_us\":250000}\n");
}

TEST_F(SimMachineFromEnvironment, ProblemsWithEveryFileAreReportedInOrder) {
    const std::string machinePath = dir.file("absent.json");
    // A trace file that does not exist is normally created, as the test above relies on, so a
    // missing file alone would be no problem. It is the missing directory that makes this one
    // fail.
    const std::string tracePath = dir.file("missing-dir/trace.jsonl");
    setenv("AERIDON_SIM_TRACE", tracePath.c_str(), 1);

    const auto simulator = fromEnvironment(machinePath);

    // The trace is tried although the machine has already failed, so one run tells the user about
    // both. The order is part of what is checked.
    const std::vector<std::string> expected{
        "aeridon: simulated machine " + machinePath + ": No such file or directory",
        "aeridon: simulated trace " + tracePath + ": No such file or directory"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator->problems(), expected);
}

TEST_F(SimMachineFromEnvironment, BadStateDropsTheMachine) {
    const std::string machinePath = dir.file("machine.json");
    test::writeFile(machinePath, sim::formatMachine(test::MachineBuilder().unlockSwitch().build()));
    const std::string statePath = dir.file("state.json");
    // The machine has only the key that the unlock switch brings, so a value for "F0Md" belongs to
    // nothing. A state that does not match is refused as a whole.
    test::writeFile(statePath, R"({"keys": {"F0Md": "01"}})");
    setenv("AERIDON_SIM_STATE", statePath.c_str(), 1);

    const auto simulator = fromEnvironment(machinePath);

    const std::vector<std::string> expected{"aeridon: simulated state " + statePath +
                                            ": keys.F0Md: the machine has no such key"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator->problems(), expected);
    // The machine file itself was good, yet no machine is left: running on with a state other than
    // the one asked for is ruled out. A bad setting such as the user, tested below, leaves the
    // machine in use.
    EXPECT_EQ(simulator->machine(), nullptr);
}

// AERIDON_SIM_EUID sets the user the tool runs as; anything but a decimal number from 0 to
// 4294967295 is reported and the real user kept.
TEST_F(SimMachineFromEnvironment, EffectiveUserComesFromTheEnvironment) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> user; // none: refused
        std::string shown;                 // the text as the message quotes it
    };
    // Leading zeros do not mean octal, so "00042" is 42. 4294967296 is one more than 32 bits hold,
    // and 18446744073709551617 is one more than 2 to the power 64, which would wrap round to 1 in
    // 64-bit arithmetic. Signs and leading blanks are refused although the C library's number
    // functions take them. The newline is quoted as an escape, which keeps the message on one
    // line.
    const Case cases[] = {
        {"0", 0, ""},
        {"501", 501, ""},
        {"00042", 42, ""},
        {"4294967295", 4294967295u, ""},
        {"4294967296", std::nullopt, "4294967296"},
        {"18446744073709551617", std::nullopt, "18446744073709551617"},
        {"-1", std::nullopt, "-1"},
        {"+5", std::nullopt, "+5"},
        {" 0", std::nullopt, " 0"},
        {"0 ", std::nullopt, "0 "},
        {"0x1f5", std::nullopt, "0x1f5"},
        {"1.0", std::nullopt, "1.0"},
        {"root", std::nullopt, "root"},
        {"5\n", std::nullopt, "5\\u000a"},
    };
    const std::string machinePath = dir.file("machine.json");
    test::writeFile(machinePath, sim::formatMachine(test::MachineBuilder().build()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reported.clear();
        setenv("AERIDON_SIM_EUID", c.text.c_str(), 1);

        const auto simulator = fromEnvironment(machinePath);

        const std::vector<std::string> expected =
            c.user ? std::vector<std::string>{}
                   : std::vector<std::string>{"aeridon: simulated euid " + c.shown +
                                              ": must be a whole number"};
        EXPECT_EQ(reported, expected);
        EXPECT_EQ(simulator->problems(), expected);
        // A refused text must leave the real user in place, not user 0, which a failed conversion
        // could easily give and which would count as root.
        EXPECT_EQ(simulator->effectiveUser(), c.user.value_or(geteuid()));
        // The machine is used all the same.
        EXPECT_NE(simulator->machine(), nullptr);
    }
    unsetenv("AERIDON_SIM_EUID");
    reported.clear();
    EXPECT_EQ(fromEnvironment(machinePath)->effectiveUser(), geteuid());
    // A variable set to nothing counts as not set: the real user is kept and no problem is
    // reported. The list is checked once, after both calls, and must still be empty.
    setenv("AERIDON_SIM_EUID", "", 1);
    EXPECT_EQ(fromEnvironment(machinePath)->effectiveUser(), geteuid());
    EXPECT_EQ(reported, std::vector<std::string>{});
}

// AERIDON_SIM_SIGNAL schedules a stop signal: its name without "SIG", "@", and the time in
// milliseconds. Anything else is reported and no signal is ever raised.
TEST_F(SimMachineFromEnvironment, SignalComesFromTheEnvironment) {
    struct Case {
        std::string text;
        int signal;             // 0: refused
        std::uint64_t atUs = 0; // when accepted
        std::string shown{};    // the text as the message quotes it
    };
    // Milliseconds become microseconds, so 1500 turns into 1500000. The time 18446744073709552 is
    // refused because a thousand times that is more than 64 bits hold. Names are matched exactly,
    // in capitals and without "SIG", and a known signal outside the three, such as KILL, is
    // refused like an unknown word.
    const Case cases[] = {
        {"INT@1500", SIGINT, 1'500'000},
        {"TERM@0", SIGTERM, 0},
        {"HUP@4000000", SIGHUP, 4'000'000'000u},
        {"INT@0007", SIGINT, 7000},
        {"INT", 0, 0, "INT"},
        {"INT@", 0, 0, "INT@"},
        {"@1500", 0, 0, "@1500"},
        {"KILL@1500", 0, 0, "KILL@1500"},
        {"int@1500", 0, 0, "int@1500"},
        {"SIGINT@1500", 0, 0, "SIGINT@1500"},
        {"INT@-1", 0, 0, "INT@-1"},
        {"INT@1.5", 0, 0, "INT@1.5"},
        {"INT@ 1500", 0, 0, "INT@ 1500"},
        {"INT @1500", 0, 0, "INT @1500"},
        {"INT@1500ms", 0, 0, "INT@1500ms"},
        {"INT@1@2", 0, 0, "INT@1@2"},
        {"INT@18446744073709552", 0, 0, "INT@18446744073709552"},
        {"INT@1\x1b", 0, 0, "INT@1\\u001b"},
    };
    const std::string machinePath = dir.file("machine.json");
    test::writeFile(machinePath, sim::formatMachine(test::MachineBuilder().build()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reported.clear();
        setenv("AERIDON_SIM_SIGNAL", c.text.c_str(), 1);

        const auto simulator = fromEnvironment(machinePath);
        // The recorder must be in place before the pause, because it is during the pause that a
        // signal comes due, even one set for time 0.
        test::SignalRecorder recorder(simulator.get());
        // About 71 minutes of virtual time, which pass at once. It has to reach beyond the latest
        // accepted case, HUP at 4000000000 microseconds, or that signal would not be raised within
        // the test.
        simulator->pause(4'294'967'295u);

        const std::vector<std::string> expected =
            c.signal != 0 ? std::vector<std::string>{}
                          : std::vector<std::string>{"aeridon: simulated signal " + c.shown +
                                                     ": must be INT, TERM or HUP @ milliseconds"};
        EXPECT_EQ(reported, expected);
        EXPECT_EQ(simulator->problems(), expected);
        // An accepted text must give exactly one signal at exactly its time, and a refused one
        // none at all, so a text that is reported but still half used would be found out.
        const std::vector<test::SignalRecorder::Raised> raised =
            c.signal != 0 ? std::vector<test::SignalRecorder::Raised>{{c.signal, c.atUs}}
                          : std::vector<test::SignalRecorder::Raised>{};
        EXPECT_EQ(recorder.raised(), raised);
    }
    // The largest time that fits is taken, though no run lives to see it.
    reported.clear();
    // A thousand times this is 18446744073709551000, just below the 64-bit limit of
    // 18446744073709551615. One millisecond more is the refused case in the table, so the two
    // together fix the border.
    setenv("AERIDON_SIM_SIGNAL", "INT@18446744073709551", 1);
    EXPECT_EQ(fromEnvironment(machinePath)->problems(), std::vector<std::string>{});
    EXPECT_EQ(reported, std::vector<std::string>{});
}

// AERIDON_SIM_WALL_CLOCK sets the wall clock's start and zone by an RFC 3339 time in whole
// seconds; AERIDON_SIM_TERMINAL says whether standard output counts as a terminal. Anything else
// is reported and the default kept.
TEST_F(SimMachineFromEnvironment, WallClockAndTerminalComeFromTheEnvironment) {
    constexpr std::int64_t second = 1'000'000;
    struct Case {
        std::string text;
        std::optional<sim::WallClock> clock; // none: refused
    };
    // The first three rows are the same moment written in three zones, so they share the start and
    // differ only in the offset: -05:30 is -(5 * 3600 + 30 * 60) = -19800 seconds. The refused
    // rows include 29 February in a year without one, hour 24, a missing zone, a fraction, and the
    // last second before 1970, which would be negative.
    const Case cases[] = {
        {"2026-12-17T03:04:05Z", sim::WallClock{1'797'476'645 * second, 0}},
        {"2026-12-17T04:04:05+01:00", sim::WallClock{1'797'476'645 * second, 3600}},
        {"2026-12-16T21:34:05-05:30", sim::WallClock{1'797'476'645 * second, -19800}},
        {"2024-02-29T00:00:00Z", sim::WallClock{1'709'164'800 * second, 0}},
        {"1970-01-01T00:00:00Z", sim::WallClock{0, 0}},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-17T24:00:00Z", std::nullopt},
        {"2026-12-17T03:04:05", std::nullopt},
        {"2026-12-17 03:04:05Z", std::nullopt},
        {"2026-12-17T03:04:05.5Z", std::nullopt},
        {"2026-12-17T03:04:05+0100", std::nullopt},
        {"2026-12-17T03:04:05+24:00", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"noon", std::nullopt},
    };
    const std::string machinePath = dir.file("machine.json");
    test::writeFile(machinePath, sim::formatMachine(test::MachineBuilder().build()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reported.clear();
        setenv("AERIDON_SIM_WALL_CLOCK", c.text.c_str(), 1);

        const auto simulator = fromEnvironment(machinePath);

        const std::vector<std::string> expected =
            c.clock
                ? std::vector<std::string>{}
                : std::vector<std::string>{"aeridon: simulated wall clock " + c.text +
                                           ": must be a time such as 2026-12-17T03:00:00+01:00"};
        EXPECT_EQ(reported, expected);
        const sim::WallClock clock = c.clock.value_or(sim::WallClock{});
        // No virtual time has passed since the simulator was made, so the wall clock still shows
        // its start. A pause before this line would add to it.
        EXPECT_EQ(simulator->wallClockUnixMicroseconds(), clock.startUnixUs);
        EXPECT_EQ(simulator->utcOffsetSeconds(), clock.utcOffsetSeconds);
    }
    // The last text tried above was a refused one. Left set, it would be reported again by each
    // simulator below and spoil the count of problems.
    unsetenv("AERIDON_SIM_WALL_CLOCK");
    for (const auto& [text, terminal] : std::vector<std::pair<std::string, std::optional<bool>>>{
             {"1", true}, {"0", false}, {"yes", std::nullopt}}) {
        reported.clear();
        setenv("AERIDON_SIM_TERMINAL", text.c_str(), 1);
        EXPECT_EQ(fromEnvironment(machinePath)->outputIsTerminal(), terminal) << text;
        // This asks whether the optional holds a value, not whether that value is true. "0" holds
        // false, so it was accepted and no problem is expected; only "yes", which holds nothing,
        // gives one.
        EXPECT_EQ(reported.size(), terminal ? 0U : 1U) << text;
    }
}

// The problems of the settings come after the machine file's and before the other files', in
// the order the variables are read.
TEST_F(SimMachineFromEnvironment, SettingProblemsAreReportedInOrder) {
    const std::string machinePath = dir.file("absent.json");
    const std::string tracePath = dir.file("missing-dir/trace.jsonl");
    // The variables are set in another order than the one expected in the report, trace first, so
    // the order of the lines cannot come from the order of these calls.
    setenv("AERIDON_SIM_TRACE", tracePath.c_str(), 1);
    setenv("AERIDON_SIM_EUID", "nobody", 1);
    setenv("AERIDON_SIM_SIGNAL", "STOP@1", 1);

    const auto simulator = fromEnvironment(machinePath);

    // One bad setting does not hide the next: all four problems are told in a single run, although
    // the first already means that there is no machine.
    const std::vector<std::string> expected{
        "aeridon: simulated machine " + machinePath + ": No such file or directory",
        "aeridon: simulated euid nobody: must be a whole number",
        "aeridon: simulated signal STOP@1: must be INT, TERM or HUP @ milliseconds",
        "aeridon: simulated trace " + tracePath + ": No such file or directory"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator->problems(), expected);
}

// A machine file must be a regular file of at most 16 MiB: a device or a FIFO could never end
// or never begin, and a huge file would take all the memory there is.
class SimMachineFileKind : public SimMachineFromEnvironment,
                           public testing::WithParamInterface<test::SpecialFileCase> {};

TEST_P(SimMachineFileKind, IsRefusedWithoutReadingIt) {
    // The kind of file and the reason expected for it come from the shared table of special files,
    // while the directory and the list of reported lines come from the environment fixture that
    // this one extends.
    const std::string path = test::makeSpecialFile(GetParam().kind, dir);

    // Opening a FIFO for reading normally waits until someone opens it for writing, which nobody
    // does here. The wrapper is there so that such a wait ends in a failed test and not in a test
    // run that never finishes.
    const auto simulator = test::withoutHanging(path, [&] { return fromEnvironment(path); });

    const std::vector<std::string> expected{"aeridon: simulated machine " + path + ": " +
                                            GetParam().reason};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(simulator->problems(), expected);
    EXPECT_EQ(simulator->machine(), nullptr);
}

// The cases come from a shared table, so a kind of file added there is tried here too, without a
// change to this test.
INSTANTIATE_TEST_SUITE_P(Kinds, SimMachineFileKind, testing::ValuesIn(test::specialFileCases()),
                         [](const testing::TestParamInfo<test::SpecialFileCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace aeridon
