// The simulated registry and AppleSMC driver, called through the IOKit stand-ins directly.
#include "platform/iokit.h"
#include "platform/sysctl.h"
#include "sim/simulator.h"
#include "smc/four_char_code.h"
#include "smc/param_struct.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace aeridon {
namespace {

constexpr const char* driverMachine = R"({"model": "Mac15,10", "keys": [
    {"key": "Good", "type": "ui8 ", "value": "05"},
    {"key": "Wide", "type": "flt ", "value": "00 00 96 44"},
    {"key": "Nope", "type": "ui8 ", "value": "05", "info": "refuse", "read": "refuse",
     "write": "refuse"},
    {"key": "Fail", "type": "ui8 ", "value": "05", "info": "fail", "read": "fail",
     "write": "fail"},
    {"key": "Deaf", "type": "ui8 ", "value": "05", "write": "ignore"},
    {"key": "Slow", "type": "ui8 ", "value": "05", "refuse_writes": 2}
]})";

struct Registry {
    io_iterator_t iterator = 0;
    io_service_t service = 0;
};

Registry lookUp() {
    Registry registry;
    EXPECT_EQ(IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("AppleSMC"),
                                           &registry.iterator),
              0);
    registry.service = IOIteratorNext(registry.iterator);
    return registry;
}

// Opens the user client the way the SMC connection does, and releases the lookup's objects.
io_connect_t openUserClient() {
    const Registry registry = lookUp();
    io_connect_t connection = 0;
    EXPECT_EQ(IOServiceOpen(registry.service, mach_task_self_, 0, &connection), 0);
    IOObjectRelease(registry.service);
    IOObjectRelease(registry.iterator);
    return connection;
}

// --- registry ---

TEST(SimRegistry, LookupForAnotherClassFails) {
    test::installMachine(driverMachine);
    io_iterator_t iterator = 0x7777;
    EXPECT_NE(IOServiceGetMatchingServices(kIOMainPortDefault,
                                           IOServiceMatching("IOPlatformExpertDevice"), &iterator),
              0);
    EXPECT_EQ(iterator, 0u);
    EXPECT_EQ(IOServiceMatching(nullptr), nullptr);
    EXPECT_NE(IOServiceGetMatchingServices(kIOMainPortDefault, nullptr, &iterator), 0);
    EXPECT_NE(
        IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("AppleSMC"), nullptr),
        0);
}

TEST(SimRegistry, IteratorYieldsOneServiceThenZero) {
    test::installMachine(driverMachine);
    const Registry registry = lookUp();
    EXPECT_NE(registry.iterator, 0u);
    EXPECT_NE(registry.service, 0u);
    EXPECT_EQ(IOIteratorNext(registry.iterator), 0u);
    EXPECT_EQ(IOIteratorNext(registry.iterator), 0u);
    EXPECT_EQ(IOIteratorNext(registry.service), 0u); // not an iterator
}

TEST(SimRegistry, ServiceOpensOnlyForThisTaskAndTypeZero) {
    struct Case {
        const char* name;
        bool releaseServiceFirst;
        bool useIterator;
        task_port_t task;
        std::uint32_t type;
    };
    const Case cases[] = {
        {"another task", false, false, mach_task_self_ + 1, 0},
        {"type 1", false, false, mach_task_self_, 1},
        {"released service", true, false, mach_task_self_, 0},
        {"iterator instead of service", false, true, mach_task_self_, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator& simulator = test::installMachine(driverMachine);
        const Registry registry = lookUp();
        if (c.releaseServiceFirst) {
            IOObjectRelease(registry.service);
        }
        io_connect_t connection = 0x7777;
        const kern_return_t kr = IOServiceOpen(c.useIterator ? registry.iterator : registry.service,
                                               c.task, c.type, &connection);
        EXPECT_NE(kr, 0);
        EXPECT_EQ(connection, 0x7777u);
        ASSERT_FALSE(simulator.trace().empty());
        EXPECT_EQ(simulator.trace().back().kind, sim::TraceEvent::Kind::open);
        EXPECT_EQ(simulator.trace().back().kr, kr);
    }
}

TEST(SimRegistry, ReleaseAndCloseTakeOnlyLiveObjectsOfTheirKind) {
    test::installMachine(driverMachine);
    const io_connect_t connection = openUserClient();
    const Registry registry = lookUp();

    EXPECT_NE(IOObjectRelease(connection), 0); // a connection is closed, not released
    EXPECT_NE(IOServiceClose(registry.service), 0);
    EXPECT_NE(IOObjectRelease(0x7777), 0);
    EXPECT_EQ(IOObjectRelease(registry.service), 0);
    EXPECT_NE(IOObjectRelease(registry.service), 0); // released twice
    EXPECT_EQ(IOServiceClose(connection), 0);
    EXPECT_NE(IOServiceClose(connection), 0); // closed twice
}

// --- malformed struct calls ---

struct MalformedCall {
    const char* name;
    std::uint32_t selector = smcExchangeSelector;
    std::size_t inputSize = sizeof(SMCParamStruct);
    std::size_t outputRoom = sizeof(SMCParamStruct);
    bool nullInput = false;
    bool nullOutput = false;
    bool unknownHandle = false;
    bool closedConnection = false;
};

class SimMalformedCall : public testing::TestWithParam<MalformedCall> {};

TEST_P(SimMalformedCall, FailsAndLeavesTheReplyAlone) {
    const MalformedCall& call = GetParam();
    sim::Simulator& simulator = test::installMachine(driverMachine);
    io_connect_t connection = openUserClient();
    if (call.closedConnection) {
        IOServiceClose(connection);
    }
    if (call.unknownHandle) {
        connection += 100;
    }
    // Room for an oversized block, so that the sizes other than 80 stay within the buffers.
    std::uint8_t request[2 * sizeof(SMCParamStruct)] = {};
    SMCParamStruct valid;
    buildRequest(valid, SMCCommand::read, fourCharCode("Good"), 1);
    std::memcpy(request, &valid, sizeof valid);
    std::uint8_t reply[2 * sizeof(SMCParamStruct)];
    std::memset(reply, 0x5a, sizeof reply);
    std::size_t replySize = call.outputRoom;

    const kern_return_t kr =
        IOConnectCallStructMethod(connection, call.selector, call.nullInput ? nullptr : request,
                                  call.inputSize, call.nullOutput ? nullptr : reply, &replySize);

    EXPECT_NE(kr, 0);
    for (std::uint8_t byte : reply) {
        ASSERT_EQ(byte, 0x5a);
    }
    EXPECT_EQ(replySize, call.outputRoom);
    ASSERT_FALSE(simulator.trace().empty());
    EXPECT_EQ(simulator.trace().back().kind, sim::TraceEvent::Kind::structCall);
    EXPECT_EQ(simulator.trace().back().kr, kr);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SimMalformedCall,
    testing::Values(MalformedCall{.name = "Selector3", .selector = 3},
                    MalformedCall{.name = "Selector0", .selector = 0},
                    MalformedCall{.name = "Input79", .inputSize = 79},
                    MalformedCall{.name = "Input160", .inputSize = 160},
                    MalformedCall{.name = "OutputRoom79", .outputRoom = 79},
                    MalformedCall{.name = "OutputRoom160", .outputRoom = 160},
                    MalformedCall{.name = "NullInput", .nullInput = true},
                    MalformedCall{.name = "NullOutput", .nullOutput = true},
                    MalformedCall{.name = "UnknownHandle", .unknownHandle = true},
                    MalformedCall{.name = "ClosedConnection", .closedConnection = true}),
    [](const testing::TestParamInfo<MalformedCall>& info) { return info.param.name; });

// --- result codes ---

struct Response {
    kern_return_t kr;
    SMCParamStruct reply;
};

Response send(io_connect_t connection, std::uint8_t command, const char* key,
              std::uint32_t dataSize, std::uint8_t value = 0) {
    SMCParamStruct request;
    clearBlock(request);
    request.command = command;
    request.key = fourCharCode(key);
    request.dataSize = dataSize;
    request.bytes[0] = value;
    Response answer{};
    std::size_t replySize = sizeof answer.reply;
    answer.kr = IOConnectCallStructMethod(connection, smcExchangeSelector, &request, sizeof request,
                                          &answer.reply, &replySize);
    return answer;
}

constexpr std::uint8_t infoCommand = 9;
constexpr std::uint8_t readCommand = 5;
constexpr std::uint8_t writeCommand = 6;

struct ResultCase {
    const char* name;
    std::uint8_t command;
    const char* key;
    std::uint32_t dataSize;
    bool callFails;
    std::uint8_t result; // when the call succeeds
};

class SimResultCode : public testing::TestWithParam<ResultCase> {};

TEST_P(SimResultCode, MatchesTheKeyAndRequest) {
    const ResultCase& param = GetParam();
    test::installMachine(driverMachine);
    const io_connect_t connection = openUserClient();

    const Response answer = send(connection, param.command, param.key, param.dataSize);

    if (param.callFails) {
        EXPECT_EQ(answer.kr, sim::simCallFailed);
    } else {
        EXPECT_EQ(answer.kr, 0);
        EXPECT_EQ(answer.reply.result, param.result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SimResultCode,
    testing::Values(ResultCase{"InfoUnknownKey", infoCommand, "Gone", 0, false, 132},
                    ResultCase{"ReadUnknownKey", readCommand, "Gone", 1, false, 132},
                    ResultCase{"WriteUnknownKey", writeCommand, "Gone", 1, false, 132},
                    ResultCase{"Command7", 7, "Good", 1, false, 130},
                    ResultCase{"Command0", 0, "Good", 1, false, 130},
                    ResultCase{"ReadTooSmall", readCommand, "Wide", 2, false, 135},
                    ResultCase{"ReadTooLarge", readCommand, "Good", 4, false, 135},
                    ResultCase{"WriteSizeZero", writeCommand, "Good", 0, false, 135},
                    ResultCase{"InfoRefused", infoCommand, "Nope", 0, false, 134},
                    ResultCase{"ReadRefused", readCommand, "Nope", 1, false, 134},
                    ResultCase{"WriteRefused", writeCommand, "Nope", 1, false, 134},
                    ResultCase{"InfoFails", infoCommand, "Fail", 0, true, 0},
                    ResultCase{"ReadFails", readCommand, "Fail", 1, true, 0},
                    ResultCase{"WriteFails", writeCommand, "Fail", 1, true, 0},
                    ResultCase{"WriteIgnored", writeCommand, "Deaf", 1, false, 0},
                    ResultCase{"Read", readCommand, "Good", 1, false, 0}),
    [](const testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

TEST(SimDriver, KeyInfoReportsSizeAndTypeAndReadGivesTheValue) {
    test::installMachine(driverMachine);
    const io_connect_t connection = openUserClient();

    const Response info = send(connection, infoCommand, "Wide", 0);
    EXPECT_EQ(info.reply.dataSize, 4u);
    EXPECT_EQ(info.reply.dataType, fourCharCode("flt "));

    const Response read = send(connection, readCommand, "Wide", 4);
    EXPECT_EQ(read.reply.result, 0);
    const std::uint8_t value[] = {0x00, 0x00, 0x96, 0x44};
    EXPECT_EQ(std::memcmp(read.reply.bytes, value, sizeof value), 0);
}

std::uint8_t stored(const char* key) {
    return sim::Simulator::current().machine()->findKey(key)->value[0];
}

TEST(SimDriver, AcceptedWriteStoresTheValue) {
    test::installMachine(driverMachine);
    const io_connect_t connection = openUserClient();
    EXPECT_EQ(send(connection, writeCommand, "Good", 1, 0x07).reply.result, 0);
    EXPECT_EQ(stored("Good"), 0x07);
    EXPECT_EQ(send(connection, readCommand, "Good", 1).reply.bytes[0], 0x07);
}

TEST(SimDriver, RefusedAndIgnoredWritesKeepTheValue) {
    test::installMachine(driverMachine);
    const io_connect_t connection = openUserClient();
    EXPECT_EQ(send(connection, writeCommand, "Nope", 1, 0x07).reply.result, 134);
    EXPECT_EQ(stored("Nope"), 0x05);
    EXPECT_EQ(send(connection, writeCommand, "Deaf", 1, 0x07).reply.result, 0);
    EXPECT_EQ(stored("Deaf"), 0x05);
}

TEST(SimDriver, RefuseWritesTurnsDownTheFirstNWritesOnly) {
    test::installMachine(driverMachine);
    const io_connect_t connection = openUserClient();
    EXPECT_EQ(send(connection, writeCommand, "Slow", 1, 0x01).reply.result, 134);
    // Other kinds of request neither count nor are refused.
    EXPECT_EQ(send(connection, readCommand, "Slow", 1).reply.result, 0);
    EXPECT_EQ(send(connection, infoCommand, "Slow", 0).reply.result, 0);
    EXPECT_EQ(send(connection, writeCommand, "Slow", 1, 0x02).reply.result, 134);
    EXPECT_EQ(stored("Slow"), 0x05);
    EXPECT_EQ(send(connection, writeCommand, "Slow", 1, 0x03).reply.result, 0);
    EXPECT_EQ(stored("Slow"), 0x03);
    EXPECT_EQ(send(connection, writeCommand, "Slow", 1, 0x04).reply.result, 0);
    EXPECT_EQ(stored("Slow"), 0x04);
}

// --- "hw.model" ---

TEST(SimSysctl, LengthQueryCountsTheTerminatingNul) {
    test::installMachine(driverMachine);
    std::size_t length = 0;
    EXPECT_EQ(sysctlbyname("hw.model", nullptr, &length, nullptr, 0), 0);
    EXPECT_EQ(length, std::strlen("Mac15,10") + 1);

    char model[64];
    std::memset(model, 'x', sizeof model);
    length = sizeof model;
    EXPECT_EQ(sysctlbyname("hw.model", model, &length, nullptr, 0), 0);
    EXPECT_EQ(length, std::strlen("Mac15,10") + 1);
    EXPECT_STREQ(model, "Mac15,10");
}

TEST(SimSysctl, TooSmallBufferFailsWithENOMEM) {
    test::installMachine(driverMachine);
    char model[8]; // "Mac15,10" needs 9 with its NUL
    std::size_t length = sizeof model;
    errno = 0;
    EXPECT_EQ(sysctlbyname("hw.model", model, &length, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
}

TEST(SimSysctl, AbsentModelOrOtherNameFailsAndLeavesTheLengthAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> machine; // none: no machine installed
        const char* value;
    };
    const Case cases[] = {
        {"no model in the machine", std::string(R"({"keys": []})"), "hw.model"},
        {"no machine", std::nullopt, "hw.model"},
        {"another value", std::string(driverMachine), "hw.machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.machine) {
            test::installMachine(*c.machine);
        } else {
            sim::Simulator::install(std::nullopt);
        }
        std::size_t length = 1234;
        EXPECT_EQ(sysctlbyname(c.value, nullptr, &length, nullptr, 0), -1);
        EXPECT_EQ(length, 1234u);
        char model[64];
        length = sizeof model;
        EXPECT_EQ(sysctlbyname(c.value, model, &length, nullptr, 0), -1);
        EXPECT_EQ(length, sizeof model);
    }
}

} // namespace
} // namespace aeridon
