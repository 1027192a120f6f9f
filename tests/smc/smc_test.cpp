#include "smc/smc.h"

#include "direct_connection.h"
#include "smc/param_struct.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

using test::MachineBuilder;

// "write <key>" followed by `count` value bytes of which the first is 01, as the trace shows a
// write of the single byte 01 padded to the key's size.
std::string writeOfOne(const std::string& key, std::size_t count) {
    test::Bytes value(count, 0x00);
    value[0] = 0x01;
    return "write " + key + " " + test::hexBytes(value);
}

struct Outcome {
    std::vector<std::string> exchanges; // test::smcOperations after the operation
    bool succeeds;                      // present, or true
};

struct InfoOutcome {
    std::vector<std::string> exchanges;
    std::optional<SMC::KeyInfo> info;
};

struct FailureRow {
    std::string name;
    sim::Machine machine;
    std::string key; // the key text the operations are given
    bool opened;
    InfoOutcome keyInfo;
    Outcome readKey;
    Outcome writeKey;   // with the single byte 01
    Outcome writeUInt8; // with the value 1
};

class FailureTable : public testing::TestWithParam<FailureRow> {};

TEST_P(FailureTable, EachOperationMakesExactlyTheseExchanges) {
    const FailureRow& row = GetParam();
    const std::uint8_t one[] = {0x01};

    // A fresh machine for every operation, so that no write or refusal count carries over.
    auto run = [&](const char* operation, const std::vector<std::string>& exchanges, auto&& check) {
        SCOPED_TRACE(operation);
        test::SimulatedMac mac(row.machine);
        SMC smc;
        if (row.opened) {
            ASSERT_TRUE(smc.open());
        }
        check(smc);
        EXPECT_EQ(test::smcOperations(mac.simulator()), exchanges);
    };
    auto gives = [&](const char* operation, const Outcome& expected, auto&& call) {
        run(operation, expected.exchanges,
            [&](SMC& smc) { EXPECT_EQ(call(smc), expected.succeeds); });
    };

    run("keyInfo", row.keyInfo.exchanges, [&](SMC& smc) {
        const std::optional<SMC::KeyInfo> info = smc.keyInfo(row.key);
        ASSERT_EQ(info.has_value(), row.keyInfo.info.has_value());
        if (info) {
            EXPECT_EQ(info->dataSize, row.keyInfo.info->dataSize);
            EXPECT_EQ(info->dataType, row.keyInfo.info->dataType);
        }
    });
    gives("readKey", row.readKey, [&](SMC& smc) { return smc.readKey(row.key).has_value(); });
    gives("writeKey", row.writeKey, [&](SMC& smc) { return smc.writeKey(row.key, one); });
    gives("writeUInt8", row.writeUInt8, [&](SMC& smc) { return smc.writeUInt8(row.key, 1); });
}

std::vector<FailureRow> failureRows() {
    const std::vector<std::string> none;
    const std::vector<std::string> infoOnly = {"info Ftst"};
    const SMC::KeyInfo ftstInfo{1, "ui8 "};
    const sim::Machine ftst = MachineBuilder().unlockSwitch().build();
    return {
        {"Accepted",
         ftst,
         "Ftst",
         true,
         {{"info Ftst"}, ftstInfo},
         {{"info Ftst", "read Ftst"}, true},
         {{"info Ftst", "write Ftst 01"}, true},
         {{"info Ftst", "info Ftst", "write Ftst 01"}, true}},
        // "F10m" exists, so a five-character key that was cut to four would be answered.
        {"FiveCharacterKey",
         MachineBuilder().key("F10m", "ui8 ", {0x00}).build(),
         "F10md",
         true,
         {none, std::nullopt},
         {none, false},
         {none, false},
         {none, false}},
        {"ThreeCharacterKey",
         ftst,
         "Ftt",
         true,
         {none, std::nullopt},
         {none, false},
         {none, false},
         {none, false}},
        {"EmptyKey",
         ftst,
         "",
         true,
         {none, std::nullopt},
         {none, false},
         {none, false},
         {none, false}},
        {"NeverOpened",
         ftst,
         "Ftst",
         false,
         {none, std::nullopt},
         {none, false},
         {none, false},
         {none, false}},
        {"UnknownKey",
         ftst,
         "F0md",
         true,
         {{"info F0md"}, std::nullopt},
         {{"info F0md"}, false},
         {{"info F0md"}, false},
         {{"info F0md"}, false}},
        {"KeyInfoCallFails",
         MachineBuilder().unlockSwitch().info(sim::Answer::fail).build(),
         "Ftst",
         true,
         {infoOnly, std::nullopt},
         {infoOnly, false},
         {infoOnly, false},
         {infoOnly, false}},
        {"KeyInfoRefused",
         MachineBuilder().unlockSwitch().info(sim::Answer::refuse).build(),
         "Ftst",
         true,
         {infoOnly, std::nullopt},
         {infoOnly, false},
         {infoOnly, false},
         {infoOnly, false}},
        {"SizeZero",
         MachineBuilder().key("Ftst", "ui8 ").size(0).build(),
         "Ftst",
         true,
         {infoOnly, SMC::KeyInfo{0, "ui8 "}},
         {infoOnly, false},
         {infoOnly, false},
         {infoOnly, false}},
        {"ReadAndWriteCallsFail",
         MachineBuilder().unlockSwitch().read(sim::Answer::fail).write(sim::Answer::fail).build(),
         "Ftst",
         true,
         {{"info Ftst"}, ftstInfo},
         {{"info Ftst", "read Ftst"}, false},
         {{"info Ftst", "write Ftst 01"}, false},
         {{"info Ftst", "info Ftst", "write Ftst 01"}, false}},
        {"ReadAndWriteRefused",
         MachineBuilder()
             .unlockSwitch()
             .read(sim::Answer::refuse)
             .write(sim::Answer::refuse)
             .build(),
         "Ftst",
         true,
         {{"info Ftst"}, ftstInfo},
         {{"info Ftst", "read Ftst"}, false},
         {{"info Ftst", "write Ftst 01"}, false},
         {{"info Ftst", "info Ftst", "write Ftst 01"}, false}},
        {"SizeAbove32",
         MachineBuilder().key("Fbig", "ch8*").size(33).build(),
         "Fbig",
         true,
         {{"info Fbig"}, SMC::KeyInfo{33, "ch8*"}},
         {{"info Fbig", "read Fbig"}, false},
         {{"info Fbig", writeOfOne("Fbig", 32)}, true},
         {{"info Fbig", "info Fbig", writeOfOne("Fbig", 32)}, true}},
    };
}

INSTANTIATE_TEST_SUITE_P(Situations, FailureTable, testing::ValuesIn(failureRows()),
                         [](const testing::TestParamInfo<FailureRow>& info) {
                             return info.param.name;
                         });

// A size above 32 still goes out in the request: the read asks for 33 bytes, and the write
// says 33 while carrying the 32 bytes that fit.
TEST(SMCKeyAbove32Bytes, RequestsCarryTheReportedSize) {
    test::SimulatedMac mac(MachineBuilder().key("Fbig", "ch8*").size(33).build());
    SMC smc;
    ASSERT_TRUE(smc.open());
    std::vector<std::uint8_t> forty(40, 0x5a);

    EXPECT_FALSE(smc.readKey("Fbig").has_value());
    EXPECT_TRUE(smc.writeKey("Fbig", forty));

    const std::vector<test::Exchange> made = test::exchanges(mac.simulator());
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[1].request.command, 5);
    EXPECT_EQ(made[1].request.dataSize, 33u);
    EXPECT_EQ(made[3].request.command, 6);
    EXPECT_EQ(made[3].request.dataSize, 33u);
    EXPECT_EQ(std::vector<std::uint8_t>(std::begin(made[3].request.bytes),
                                        std::end(made[3].request.bytes)),
              std::vector<std::uint8_t>(32, 0x5a));
}

// How a request was turned down reaches a caller that asks for it: the SMC's result byte for a
// refusal (the simulated SMC refuses with 134 and knows no key with 132), or a failed call. A
// request that was answered, or never sent, leaves what the caller holds as it was.
TEST(SMCTurnDown, TellsTheResultOrAFailedCall) {
    test::SimulatedMac mac(MachineBuilder()
                               .key("Fref", "ui8 ", {0x01})
                               .info(sim::Answer::refuse)
                               .key("Ffai", "ui8 ", {0x01})
                               .info(sim::Answer::fail)
                               .key("Rref", "ui8 ", {0x01})
                               .read(sim::Answer::refuse)
                               .key("Rfai", "ui8 ", {0x01})
                               .read(sim::Answer::fail)
                               .key("Fok ", "ui8 ", {0x01})
                               .index(sim::Answer::refuse)
                               .build());
    SMC smc;
    ASSERT_TRUE(smc.open());
    const auto infoTurnDown = [&smc](const char* key) {
        std::optional<SMC::TurnDown> turnedDown;
        EXPECT_FALSE(smc.keyInfo(key, &turnedDown).has_value()) << key;
        return turnedDown;
    };
    const auto readTurnDown = [&smc](const char* key) {
        std::optional<SMC::TurnDown> turnedDown;
        const std::optional<SMC::KeyInfo> info = smc.keyInfo(key);
        EXPECT_TRUE(info.has_value()) << key;
        EXPECT_FALSE(smc.readKey(key, info.value_or(SMC::KeyInfo{}), &turnedDown).has_value());
        return turnedDown;
    };
    const struct {
        const char* what;
        std::optional<SMC::TurnDown> turnedDown;
        bool callFailed;
        std::uint8_t result;
    } cases[] = {
        {"info refused", infoTurnDown("Fref"), false, 134},
        {"info failed", infoTurnDown("Ffai"), true, 0},
        {"info of no such key", infoTurnDown("Fnon"), false, 132},
        {"read refused", readTurnDown("Rref"), false, 134},
        {"read failed", readTurnDown("Rfai"), true, 0},
        {"index refused",
         [&smc] {
             std::optional<SMC::TurnDown> turnedDown;
             EXPECT_FALSE(smc.keyAtIndex(0, &turnedDown).has_value());
             return turnedDown;
         }(),
         false, 134},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.turnedDown.has_value());
        EXPECT_EQ(c.turnedDown->callFailed, c.callFailed);
        EXPECT_EQ(c.turnedDown->result, c.result);
    }

    std::optional<SMC::TurnDown> untouched = SMC::TurnDown{true, 7};
    EXPECT_TRUE(smc.keyInfo("Fok ", &untouched).has_value());
    EXPECT_FALSE(smc.keyInfo("F10md", &untouched).has_value()); // never sent: five characters
    ASSERT_TRUE(untouched.has_value());
    EXPECT_TRUE(untouched->callFailed);
    EXPECT_EQ(untouched->result, 7);
}

std::vector<std::uint8_t> counting(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(0xc0 + i);
    }
    return bytes;
}

struct ReadCase {
    const char* name;
    const char* type;
    test::Bytes stored;                // what the machine holds for "Fval"
    std::optional<std::uint32_t> size; // what key information reports; unset: the stored length
    std::vector<std::uint8_t> value;   // what readKey gives
    std::uint32_t replyDataSize = 0;   // what the read reply carries as its own dataSize

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ReadValue : public testing::TestWithParam<ReadCase> {};

// The simulated driver leaves the reply's own dataSize at 0 on a read, so a value sized from
// the reply rather than from the key information would come back empty. Firmware that fills it
// in, with any size, changes nothing either: the key information alone decides.
TEST_P(ReadValue, IsExactlyTheReportedSize) {
    const ReadCase& c = GetParam();
    MachineBuilder machine;
    machine.key("Fval", c.type, c.stored).replyDataSize(c.replyDataSize);
    if (c.size) {
        machine.size(*c.size);
    }
    test::SimulatedMac mac(machine.build());
    SMC smc;
    ASSERT_TRUE(smc.open());

    const std::optional<ByteBuffer> value = smc.readKey("Fval");

    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(value->bytes().begin(), value->bytes().end()), c.value);
    EXPECT_EQ(test::exchanges(mac.simulator()).back().reply.dataSize, c.replyDataSize);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadValue,
    testing::Values(
        ReadCase{"OneByte", "ui8 ", {0x7f}, std::nullopt, {0x7f}},
        // Bytes come back in the SMC's order, not reordered.
        ReadCase{"TwoBytes", "fpe2", {0x12, 0x34}, std::nullopt, {0x12, 0x34}},
        // Only the reported size is read, even where the machine holds more.
        ReadCase{"SizeShorterThanStoredValue", "ui16", {0xab, 0xcd, 0xef}, 2, {0xab, 0xcd}},
        ReadCase{"ThirtyTwoBytes", "ch8*", counting(32), std::nullopt, counting(32)},
        ReadCase{"ReplyTellsASmallerSize", "fpe2", {0x12, 0x34}, std::nullopt, {0x12, 0x34}, 1},
        ReadCase{"ReplyTellsALargerSize", "ui8 ", {0x7f}, std::nullopt, {0x7f}, 4},
        ReadCase{"ReplyTellsAWholeBlock", "ui16", counting(32), 2, {0xc0, 0xc1}, 32}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// writeUInt8 builds a value of the key's size, so a two-byte key gets 01 00 and its size.
TEST(SMCWriteUInt8, FillsTheKeysSizeWithTheValueFirst) {
    test::SimulatedMac mac(MachineBuilder().key("Fwid", "ui16", {0xff, 0xff}).build());
    SMC smc;
    ASSERT_TRUE(smc.open());

    EXPECT_TRUE(smc.writeUInt8("Fwid", 1));

    EXPECT_EQ(test::smcOperations(mac.simulator()),
              (std::vector<std::string>{"info Fwid", "info Fwid", "write Fwid 01 00"}));
    EXPECT_EQ(test::exchanges(mac.simulator()).back().request.dataSize, 2u);
}

// --- open, close and the registry objects ---

// The handles that SMC::open gets on a freshly built Mac running `machine`: the same calls on
// another fresh Mac of that machine, `count` times over, each connection closed before the
// next is opened as a second open() does.
std::vector<test::DirectConnection> predictedOpens(const std::optional<sim::Machine>& machine,
                                                   int count = 1) {
    test::SimulatedMac mac(machine);
    std::vector<test::DirectConnection> opens;
    for (int i = 0; i < count; ++i) {
        if (!opens.empty() && opens.back().connection != 0) {
            IOServiceClose(opens.back().connection);
        }
        opens.push_back(test::openDirectly());
    }
    return opens;
}

// True when `connection` still takes a well-formed exchange.
bool connectionAnswers(io_connect_t connection) {
    SMCParamStruct request;
    SMCParamStruct reply;
    buildRequest(request, SMCCommand::keyInfo, fourCharCode("Ftst"), 0);
    std::size_t replySize = sizeof reply;
    return IOConnectCallStructMethod(connection, smcExchangeSelector, &request, sizeof request,
                                     &reply, &replySize) == 0;
}

struct OpenCase {
    const char* name;
    std::optional<sim::Machine> machine; // none: no "AppleSMC" service at all
    bool opens;
    // "release service" and "release iterator" stand for the handles of the first lookup.
    std::vector<std::string> operations;
};

class Open : public testing::TestWithParam<OpenCase> {};

TEST_P(Open, MakesExactlyThePrescribedCalls) {
    const OpenCase& param = GetParam();
    const test::DirectConnection handles = predictedOpens(param.machine).front();
    std::vector<std::string> expected;
    for (const std::string& line : param.operations) {
        expected.push_back(line == "release service" ? "release " + std::to_string(handles.service)
                           : line == "release iterator"
                               ? "release " + std::to_string(handles.iterator)
                               : line);
    }
    test::SimulatedMac mac(param.machine);
    SMC smc;

    EXPECT_EQ(smc.open(), param.opens);

    EXPECT_EQ(test::operations(mac.simulator()), expected);
    for (const sim::TraceEvent& event : mac.simulator().trace()) {
        if (event.kind == sim::TraceEvent::Kind::open) {
            EXPECT_EQ(event.kr == 0, param.opens);
        }
    }
    if (param.opens) {
        // The connection is live: SMC's own requests are answered, and so is a request made
        // on the handle it was given.
        EXPECT_NE(handles.connection, 0u);
        EXPECT_TRUE(smc.keyInfo("Ftst").has_value());
        EXPECT_TRUE(connectionAnswers(handles.connection));
    }
}

sim::Machine opening(sim::OpenBehaviour behaviour) {
    return MachineBuilder().open(behaviour).unlockSwitch().build();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Open,
    testing::Values(
        OpenCase{"Ok",
                 opening(sim::OpenBehaviour::ok),
                 true,
                 {"open", "release service", "release iterator"}},
        // IOServiceOpen refuses; both objects are released all the same.
        OpenCase{"Refused",
                 opening(sim::OpenBehaviour::refused),
                 false,
                 {"open", "release service", "release iterator"}},
        OpenCase{"NoService", opening(sim::OpenBehaviour::noService), false, {"release iterator"}},
        OpenCase{"LookupFails", opening(sim::OpenBehaviour::lookupFails), false, {}},
        OpenCase{"NoMachine", std::nullopt, false, {"release iterator"}}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST(SMCOpen, OnAnOpenObjectClosesTheOldConnectionFirst) {
    const sim::Machine machine = MachineBuilder().unlockSwitch().build();
    const std::vector<test::DirectConnection> handles = predictedOpens(machine, 2);
    const test::DirectConnection& first = handles[0];
    const test::DirectConnection& second = handles[1];
    test::SimulatedMac mac(machine);
    SMC smc;
    ASSERT_TRUE(smc.open());
    // The first connection is the one predicted, so its being dead later is not by chance.
    EXPECT_TRUE(connectionAnswers(first.connection));

    ASSERT_TRUE(smc.open());

    EXPECT_EQ(
        test::operations(mac.simulator()),
        (std::vector<std::string>{"open", "release " + std::to_string(first.service),
                                  "release " + std::to_string(first.iterator), "info Ftst", "close",
                                  "open", "release " + std::to_string(second.service),
                                  "release " + std::to_string(second.iterator)}));
    EXPECT_NE(second.connection, first.connection);
    EXPECT_FALSE(connectionAnswers(first.connection));
    EXPECT_TRUE(connectionAnswers(second.connection));
    // With the first connection gone, SMC's requests are answered over the new one.
    EXPECT_TRUE(smc.keyInfo("Ftst").has_value());
}

TEST(SMCDestruction, ClosesAnOpenConnection) {
    const sim::Machine machine = MachineBuilder().unlockSwitch().build();
    const io_connect_t connection = predictedOpens(machine).front().connection;
    test::SimulatedMac mac(machine);
    {
        SMC smc;
        ASSERT_TRUE(smc.open());
        // The connection is the one predicted, so its being dead later is not by chance.
        EXPECT_TRUE(connectionAnswers(connection));
    }
    EXPECT_EQ(test::operations(mac.simulator()).back(), "close");
    EXPECT_FALSE(connectionAnswers(connection));
}

TEST(SMCDestruction, OfANeverOpenedObjectCallsNothing) {
    test::SimulatedMac mac(MachineBuilder().unlockSwitch().build());
    { SMC smc; }
    EXPECT_TRUE(mac.simulator().trace().empty());
}

} // namespace
} // namespace aeridon
