#include "smc/smc.h"

#include "smc/param_struct.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace aeridon {
namespace {

std::string machineWithKeys(const std::string& keys) {
    return R"({"keys": [)" + keys + "]}";
}

// "write <key>" followed by `count` value bytes of which the first is 01, as the trace shows a
// write of the single byte 01 padded to the key's size.
std::string writeOfOne(const std::string& key, std::size_t count) {
    std::string line = "write " + key + " 01";
    for (std::size_t i = 1; i < count; ++i) {
        line += " 00";
    }
    return line;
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
    std::string keys; // the machine's keys
    std::string key;  // the key text the operations are given
    bool opened;
    InfoOutcome keyInfo;
    Outcome readKey;
    Outcome writeKey;   // with the single byte 01
    Outcome writeUInt8; // with the value 1
};

class FailureTable : public testing::TestWithParam<FailureRow> {};

TEST_P(FailureTable, EachOperationMakesExactlyTheseExchanges) {
    const FailureRow& row = GetParam();
    const std::string machine = machineWithKeys(row.keys);
    const std::uint8_t one[] = {0x01};

    // A fresh machine for every operation, so that no write or refusal count carries over.
    auto run = [&](const char* operation, const std::vector<std::string>& exchanges, auto&& check) {
        SCOPED_TRACE(operation);
        sim::Simulator& simulator = test::installMachine(machine);
        SMC smc;
        if (row.opened) {
            ASSERT_TRUE(smc.open());
        }
        check(smc);
        EXPECT_EQ(test::smcOperations(simulator), exchanges);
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

const std::string ftst = R"({"key": "Ftst", "type": "ui8 ", "value": "00")";

std::vector<FailureRow> failureRows() {
    const std::vector<std::string> none;
    const std::vector<std::string> infoOnly = {"info Ftst"};
    const SMC::KeyInfo ftstInfo{1, "ui8 "};
    return {
        {"Accepted",
         ftst + "}",
         "Ftst",
         true,
         {{"info Ftst"}, ftstInfo},
         {{"info Ftst", "read Ftst"}, true},
         {{"info Ftst", "write Ftst 01"}, true},
         {{"info Ftst", "info Ftst", "write Ftst 01"}, true}},
        // "F10m" exists, so a five-character key that was cut to four would be answered.
        {"FiveCharacterKey",
         R"({"key": "F10m", "type": "ui8 ", "value": "00"})",
         "F10md",
         true,
         {none, std::nullopt},
         {none, false},
         {none, false},
         {none, false}},
        {"ThreeCharacterKey",
         ftst + "}",
         "Ftt",
         true,
         {none, std::nullopt},
         {none, false},
         {none, false},
         {none, false}},
        {"EmptyKey",
         ftst + "}",
         "",
         true,
         {none, std::nullopt},
         {none, false},
         {none, false},
         {none, false}},
        {"NeverOpened",
         ftst + "}",
         "Ftst",
         false,
         {none, std::nullopt},
         {none, false},
         {none, false},
         {none, false}},
        {"UnknownKey",
         ftst + "}",
         "F0md",
         true,
         {{"info F0md"}, std::nullopt},
         {{"info F0md"}, false},
         {{"info F0md"}, false},
         {{"info F0md"}, false}},
        {"KeyInfoCallFails",
         ftst + R"(, "info": "fail"})",
         "Ftst",
         true,
         {infoOnly, std::nullopt},
         {infoOnly, false},
         {infoOnly, false},
         {infoOnly, false}},
        {"KeyInfoRefused",
         ftst + R"(, "info": "refuse"})",
         "Ftst",
         true,
         {infoOnly, std::nullopt},
         {infoOnly, false},
         {infoOnly, false},
         {infoOnly, false}},
        {"SizeZero",
         R"({"key": "Ftst", "type": "ui8 ", "size": 0})",
         "Ftst",
         true,
         {infoOnly, SMC::KeyInfo{0, "ui8 "}},
         {infoOnly, false},
         {infoOnly, false},
         {infoOnly, false}},
        {"ReadAndWriteCallsFail",
         ftst + R"(, "read": "fail", "write": "fail"})",
         "Ftst",
         true,
         {{"info Ftst"}, ftstInfo},
         {{"info Ftst", "read Ftst"}, false},
         {{"info Ftst", "write Ftst 01"}, false},
         {{"info Ftst", "info Ftst", "write Ftst 01"}, false}},
        {"ReadAndWriteRefused",
         ftst + R"(, "read": "refuse", "write": "refuse"})",
         "Ftst",
         true,
         {{"info Ftst"}, ftstInfo},
         {{"info Ftst", "read Ftst"}, false},
         {{"info Ftst", "write Ftst 01"}, false},
         {{"info Ftst", "info Ftst", "write Ftst 01"}, false}},
        {"SizeAbove32",
         R"({"key": "Fbig", "type": "ch8*", "size": 33})",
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
    sim::Simulator& simulator =
        test::installMachine(machineWithKeys(R"({"key": "Fbig", "type": "ch8*", "size": 33})"));
    SMC smc;
    ASSERT_TRUE(smc.open());
    std::vector<std::uint8_t> forty(40, 0x5a);

    EXPECT_FALSE(smc.readKey("Fbig").has_value());
    EXPECT_TRUE(smc.writeKey("Fbig", forty));

    const std::vector<test::Exchange> made = test::exchanges(simulator);
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[1].request.command, 5);
    EXPECT_EQ(made[1].request.dataSize, 33u);
    EXPECT_EQ(made[3].request.command, 6);
    EXPECT_EQ(made[3].request.dataSize, 33u);
    EXPECT_EQ(std::vector<std::uint8_t>(std::begin(made[3].request.bytes),
                                        std::end(made[3].request.bytes)),
              std::vector<std::uint8_t>(32, 0x5a));
}

struct ReadCase {
    const char* name;
    const char* keyEntry;
    std::vector<std::uint8_t> value;
};

class ReadValue : public testing::TestWithParam<ReadCase> {};

// The simulated driver leaves the reply's own dataSize at 0 on a read, so a value sized from
// the reply rather than from the key information would come back empty.
TEST_P(ReadValue, IsExactlyTheReportedSize) {
    sim::Simulator& simulator = test::installMachine(machineWithKeys(GetParam().keyEntry));
    SMC smc;
    ASSERT_TRUE(smc.open());

    const std::optional<ByteBuffer> value = smc.readKey("Fval");

    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(value->bytes().begin(), value->bytes().end()),
              GetParam().value);
    EXPECT_EQ(test::exchanges(simulator).back().reply.dataSize, 0u);
}

std::vector<std::uint8_t> counting(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(0xc0 + i);
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadValue,
    testing::Values(
        ReadCase{"OneByte", R"({"key": "Fval", "type": "ui8 ", "value": "7f"})", {0x7f}},
        // Bytes come back in the SMC's order, not reordered.
        ReadCase{"TwoBytes", R"({"key": "Fval", "type": "fpe2", "value": "12 34"})", {0x12, 0x34}},
        // Only the reported size is read, even where the machine holds more.
        ReadCase{"SizeShorterThanStoredValue",
                 R"({"key": "Fval", "type": "ui16", "value": "ab cd ef", "size": 2})",
                 {0xab, 0xcd}},
        ReadCase{
            "ThirtyTwoBytes",
            R"({"key": "Fval", "type": "ch8*", "value": "c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 ca cb cc cd ce cf d0 d1 d2 d3 d4 d5 d6 d7 d8 d9 da db dc dd de df"})",
            counting(32)}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// writeUInt8 builds a value of the key's size, so a two-byte key gets 01 00 and its size.
TEST(SMCWriteUInt8, FillsTheKeysSizeWithTheValueFirst) {
    sim::Simulator& simulator = test::installMachine(
        machineWithKeys(R"({"key": "Fwid", "type": "ui16", "value": "ff ff"})"));
    SMC smc;
    ASSERT_TRUE(smc.open());

    EXPECT_TRUE(smc.writeUInt8("Fwid", 1));

    EXPECT_EQ(test::smcOperations(simulator),
              (std::vector<std::string>{"info Fwid", "info Fwid", "write Fwid 01 00"}));
    EXPECT_EQ(test::exchanges(simulator).back().request.dataSize, 2u);
}

// --- open, close and the registry objects ---

void installOrNone(const std::optional<std::string>& machine) {
    if (machine) {
        test::installMachine(*machine);
    } else {
        sim::Simulator::install(std::nullopt);
    }
}

struct RegistryHandles {
    io_iterator_t iterator = 0;
    io_service_t service = 0;
};

// The simulator numbers its registry objects in the order it makes them, so a lookup on one
// fresh install gets the same handles as open() will on another fresh install of that machine.
RegistryHandles firstLookup(const std::optional<std::string>& machine) {
    installOrNone(machine);
    RegistryHandles handles;
    if (IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("AppleSMC"),
                                     &handles.iterator) == 0) {
        handles.service = IOIteratorNext(handles.iterator);
    }
    return handles;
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
    std::optional<std::string> machine; // none: no machine installed at all
    bool opens;
    // "release service" and "release iterator" stand for the handles of the first lookup.
    std::vector<std::string> operations;
};

class Open : public testing::TestWithParam<OpenCase> {};

TEST_P(Open, MakesExactlyThePrescribedCalls) {
    const OpenCase& param = GetParam();
    const RegistryHandles handles = firstLookup(param.machine);
    std::vector<std::string> expected;
    for (const std::string& line : param.operations) {
        expected.push_back(line == "release service" ? "release " + std::to_string(handles.service)
                           : line == "release iterator"
                               ? "release " + std::to_string(handles.iterator)
                               : line);
    }
    installOrNone(param.machine);
    sim::Simulator& simulator = sim::Simulator::current();
    SMC smc;

    EXPECT_EQ(smc.open(), param.opens);

    EXPECT_EQ(test::operations(simulator), expected);
    if (param.opens) {
        EXPECT_NE(smc.connection(), 0u);
        EXPECT_TRUE(connectionAnswers(smc.connection()));
    }
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind == sim::TraceEvent::Kind::open) {
            EXPECT_EQ(event.kr == 0, param.opens);
        }
    }
}

constexpr const char* anyKey = R"(, "keys": [{"key": "Ftst", "type": "ui8 ", "value": "00"}]})";

INSTANTIATE_TEST_SUITE_P(
    Settings, Open,
    testing::Values(
        OpenCase{"Ok",
                 std::string(R"({"open": "ok")") + anyKey,
                 true,
                 {"open", "release service", "release iterator"}},
        // IOServiceOpen refuses; both objects are released all the same.
        OpenCase{"Refused",
                 std::string(R"({"open": "refused")") + anyKey,
                 false,
                 {"open", "release service", "release iterator"}},
        OpenCase{"NoService",
                 std::string(R"({"open": "no_service")") + anyKey,
                 false,
                 {"release iterator"}},
        OpenCase{"LookupFails", std::string(R"({"open": "lookup_fails")") + anyKey, false, {}},
        OpenCase{"NoMachine", std::nullopt, false, {"release iterator"}}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

std::vector<std::string> withoutHandles(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        if (line.starts_with("release ")) {
            line = "release";
        }
    }
    return lines;
}

TEST(SMCOpen, OnAnOpenObjectClosesTheOldConnectionFirst) {
    sim::Simulator& simulator = test::installMachine(machineWithKeys(ftst + "}"));
    SMC smc;
    ASSERT_TRUE(smc.open());
    const io_connect_t first = smc.connection();

    ASSERT_TRUE(smc.open());

    EXPECT_EQ(withoutHandles(test::operations(simulator)),
              (std::vector<std::string>{"open", "release", "release", "close", "open", "release",
                                        "release"}));
    EXPECT_NE(smc.connection(), first);
    EXPECT_FALSE(connectionAnswers(first));
    EXPECT_TRUE(connectionAnswers(smc.connection()));
}

TEST(SMCDestruction, ClosesAnOpenConnection) {
    sim::Simulator& simulator = test::installMachine(machineWithKeys(ftst + "}"));
    io_connect_t connection = 0;
    {
        SMC smc;
        ASSERT_TRUE(smc.open());
        connection = smc.connection();
    }
    EXPECT_EQ(test::operations(simulator).back(), "close");
    EXPECT_FALSE(connectionAnswers(connection));
}

TEST(SMCDestruction, OfANeverOpenedObjectCallsNothing) {
    sim::Simulator& simulator = test::installMachine(machineWithKeys(ftst + "}"));
    { SMC smc; }
    EXPECT_TRUE(simulator.trace().empty());
}

} // namespace
} // namespace aeridon
