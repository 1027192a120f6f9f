// The simulated registry and AppleSMC driver, called on the simulator directly, and the IOKit
// and sysctl stand-ins that hand the tool's calls to the attached simulator.
#include "driver_client.h"
#include "platform/iokit.h"
#include "platform/sysctl.h"
#include "sim/simulator.h"
#include "sim/wire_block.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace aeridon {
namespace {

// The keys double as the cases of the tests below. The builder calls after a key() change that
// key, so moving a line in the chain moves the behaviour to another key. The one-byte keys start
// at 0x05 while the tests write other values, so a stored 0x05 after a write shows that nothing
// was changed. Changing a value, size or answer here shifts expectations in many tests at once.
sim::Machine driverMachine() {
    return test::MachineBuilder()
        .model("Mac15,10")
        .key("Good", "ui8 ", {0x05})
        .key("Wide", "flt ", test::floatBytes(1200)) // 00 00 96 44
        .key("Nope", "ui8 ", {0x05})
        .info(sim::Answer::refuse)
        .read(sim::Answer::refuse)
        .write(sim::Answer::refuse)
        .key("Fail", "ui8 ", {0x05})
        .info(sim::Answer::fail)
        .read(sim::Answer::fail)
        .write(sim::Answer::fail)
        .key("Deaf", "ui8 ", {0x05})
        .write(sim::Answer::ignore)
        .key("Slow", "ui8 ", {0x05})
        .refuseWrites(2)
        .key("Own ", "ui8 ", {0x05})
        .refuseInfoWith(132)
        .refuseReadsWith(0x85)
        .key("OwnR", "ui8 ", {0x05})
        .refuseReadsWith(1)
        .build();
}

// The two ids that one lookup hands out; 0 stands for no object.
struct Registry {
    sim::ObjectId iterator = 0;
    sim::ObjectId service = 0;
};

// Takes the one service off the iterator, so a further iteratorNext() on it yields 0. Both objects
// stay alive and are the caller's to release. The check is an EXPECT, so after a failed lookup the
// test runs on and its own checks fail too.
Registry lookUp(sim::Simulator& simulator) {
    Registry registry;
    EXPECT_EQ(simulator.getMatchingServices("AppleSMC", &registry.iterator), 0);
    registry.service = simulator.iteratorNext(registry.iterator);
    return registry;
}

// --- registry ---

TEST(SimRegistry, LookupForAnotherClassFails) {
    sim::Simulator simulator(driverMachine());
    // One name longer and one shorter than the real one by a character, so that a comparison of
    // prefixes in either direction would be caught, then the empty and the null name.
    const char* const otherClasses[] = {"IOPlatformExpertDevice", "AppleSMCX", "AppleSM", "",
                                        nullptr};
    for (const char* serviceClass : otherClasses) {
        SCOPED_TRACE(serviceClass == nullptr ? "no class" : serviceClass);
        // Starts out non-zero, so that the 0 found afterwards must have been written by the
        // failing lookup.
        sim::ObjectId iterator = 0x7777;
        EXPECT_NE(simulator.getMatchingServices(serviceClass, &iterator), 0);
        EXPECT_EQ(iterator, 0u);
    }
    // The class name is right here, so the missing place for the iterator is the sole reason to
    // fail.
    EXPECT_NE(simulator.getMatchingServices("AppleSMC", nullptr), 0);
}

TEST(SimRegistry, IteratorYieldsOneServiceThenZero) {
    sim::Simulator simulator(driverMachine());
    const Registry registry = lookUp(simulator);
    EXPECT_NE(registry.iterator, 0u);
    EXPECT_NE(registry.service, 0u);
    // Asked twice, because an iterator that is used up must stay so and not start again from its
    // first service.
    EXPECT_EQ(simulator.iteratorNext(registry.iterator), 0u);
    EXPECT_EQ(simulator.iteratorNext(registry.iterator), 0u);
    EXPECT_EQ(simulator.iteratorNext(registry.service), 0u); // not an iterator
}

// The machine file's "open" decides where the way to a connection ends.
TEST(SimRegistry, OpenBehaviourDecidesLookupAndOpen) {
    struct Case {
        sim::OpenBehaviour open;
        bool lookupSucceeds;
        bool serviceFound;
        bool opens;
    };
    // The cases fail at different stages. With noService the lookup succeeds and gives a non-zero
    // iterator that is empty; with lookupFails the lookup itself returns an error; with refused a
    // service is found and only the open is turned down.
    const Case cases[] = {
        {sim::OpenBehaviour::ok, true, true, true},
        {sim::OpenBehaviour::noService, true, false, false},
        {sim::OpenBehaviour::lookupFails, false, false, false},
        {sim::OpenBehaviour::refused, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.open));
        sim::Simulator simulator(test::MachineBuilder().open(c.open).build());
        sim::ObjectId iterator = 0;
        EXPECT_EQ(simulator.getMatchingServices("AppleSMC", &iterator) == 0, c.lookupSucceeds);
        // The later stages need what this one yields, so a case ends at the first stage it expects
        // to fail.
        if (!c.lookupSucceeds) {
            continue;
        }
        EXPECT_NE(iterator, 0u);
        const sim::ObjectId service = simulator.iteratorNext(iterator);
        EXPECT_EQ(service != 0, c.serviceFound);
        if (!c.serviceFound) {
            continue;
        }
        // A value no lookup gave, to tell whether the open wrote a connection at all.
        sim::ObjectId connection = 0x7777;
        const sim::ReturnCode kr = simulator.serviceOpen(service, sim::simTaskPort, 0, &connection);
        EXPECT_EQ(kr == 0, c.opens);
        // A refused open leaves the caller's variable as it was, unlike a failed lookup, which
        // sets the iterator to 0.
        EXPECT_EQ(connection != 0x7777, c.opens);
        // ASSERT and not EXPECT, since back() on an empty trace would be undefined behaviour. An
        // open is traced with its code whether it succeeds or not.
        ASSERT_FALSE(simulator.trace().empty());
        EXPECT_EQ(simulator.trace().back().kind, sim::TraceEvent::Kind::open);
        EXPECT_EQ(simulator.trace().back().kr, kr);
    }
}

// A Mac without the device looks like OpenBehaviour::noService and not like an error: the lookup
// returns 0 with a valid, empty iterator, and a client built on it ends up without a connection.
TEST(SimRegistry, WithoutAMachineTheIteratorIsEmpty) {
    sim::Simulator simulator(std::nullopt);
    sim::ObjectId iterator = 0;
    EXPECT_EQ(simulator.getMatchingServices("AppleSMC", &iterator), 0);
    EXPECT_NE(iterator, 0u);
    EXPECT_EQ(simulator.iteratorNext(iterator), 0u);
    EXPECT_FALSE(test::DriverClient(simulator).isOpen());
}

TEST(SimRegistry, ServiceOpensOnlyForThisTaskAndTypeZero) {
    struct Case {
        const char* name;
        bool releaseServiceFirst;
        bool useIterator;
        std::uint32_t task;
        std::uint32_t type;
    };
    // Each case departs in one point from the open that succeeds elsewhere: this task, type 0 and
    // a live service. The failure can therefore be put down to that point.
    const Case cases[] = {
        {"another task", false, false, sim::simTaskPort + 1, 0},
        {"type 1", false, false, sim::simTaskPort, 1},
        {"released service", true, false, sim::simTaskPort, 0},
        {"iterator instead of service", false, true, sim::simTaskPort, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(driverMachine());
        const Registry registry = lookUp(simulator);
        // The id is still in registry.service after the release, so the open below presents an id
        // that was good a moment ago.
        if (c.releaseServiceFirst) {
            simulator.objectRelease(registry.service);
        }
        sim::ObjectId connection = 0x7777;
        const sim::ReturnCode kr = simulator.serviceOpen(
            c.useIterator ? registry.iterator : registry.service, c.task, c.type, &connection);
        EXPECT_NE(kr, 0);
        // Still the starting value: none of these refusals may write a connection.
        EXPECT_EQ(connection, 0x7777u);
        ASSERT_FALSE(simulator.trace().empty());
        EXPECT_EQ(simulator.trace().back().kind, sim::TraceEvent::Kind::open);
        EXPECT_EQ(simulator.trace().back().kr, kr);
    }
}

TEST(SimRegistry, ReleaseAndCloseTakeOnlyLiveObjectsOfTheirKind) {
    sim::Simulator simulator(driverMachine());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    // The client has already released the objects of its own lookup, so the test makes a second
    // one below to have a live service to work with.
    const sim::ObjectId connection = client.connection();
    const Registry registry = lookUp(simulator);

    // This refused release must also leave the connection open; the first serviceClose() further
    // down succeeds only if it did.
    EXPECT_NE(simulator.objectRelease(connection), 0); // a connection is closed, not released
    // The opposite mix-up, a service passed to the call that closes connections. It must not use
    // the service up, since the release two lines on has to succeed.
    EXPECT_NE(simulator.serviceClose(registry.service), 0);
    EXPECT_NE(simulator.objectRelease(0x7777), 0);
    EXPECT_EQ(simulator.objectRelease(registry.service), 0);
    EXPECT_NE(simulator.objectRelease(registry.service), 0); // released twice
    // Closes the connection behind the client's back: client.isOpen() goes by the id the client
    // stores and still says true after this.
    EXPECT_EQ(simulator.serviceClose(connection), 0);
    EXPECT_NE(simulator.serviceClose(connection), 0); // closed twice
}

// --- the platform stand-ins ---

// IOKit's matching dictionary carries the class name from IOServiceMatching to the lookup.
TEST(SimStandIns, MatchingDictionaryNamesTheClassLookedUp) {
    // Attaches its simulator for as long as it lives, which is what lets the plain IOKit calls
    // below reach it without being handed one.
    test::SimulatedMac mac(driverMachine());
    io_iterator_t iterator = 0x7777;
    // IOServiceGetMatchingServices uses up a reference to the dictionary it is given, so the
    // dictionaries made in these calls are not released here.
    EXPECT_NE(IOServiceGetMatchingServices(kIOMainPortDefault,
                                           IOServiceMatching("IOPlatformExpertDevice"), &iterator),
              0);
    EXPECT_EQ(iterator, 0u);
    EXPECT_EQ(IOServiceMatching(nullptr), nullptr);
    // What a null class name leads to: IOServiceMatching gives no dictionary, and a lookup without
    // one must fail and not match everything.
    EXPECT_NE(IOServiceGetMatchingServices(kIOMainPortDefault, nullptr, &iterator), 0);
    EXPECT_NE(
        IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("AppleSMC"), nullptr),
        0);

    EXPECT_EQ(
        IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("AppleSMC"), &iterator),
        0);
    const io_service_t service = IOIteratorNext(iterator);
    EXPECT_NE(service, 0u);
    io_connect_t connection = 0;
    // The connection does not depend on the objects that led to it: service and iterator are
    // released next, and the close after that still succeeds.
    EXPECT_EQ(IOServiceOpen(service, mach_task_self_, 0, &connection), 0);
    EXPECT_EQ(IOObjectRelease(service), 0);
    EXPECT_EQ(IOObjectRelease(iterator), 0);
    EXPECT_EQ(IOServiceClose(connection), 0);
    // Lookups do not appear in this list, neither the failed ones above nor the one that worked.
    // Releases carry the object's id, so the expected strings are built from the ids received.
    EXPECT_EQ(test::operations(mac.simulator()),
              (std::vector<std::string>{"open", "release " + std::to_string(service),
                                        "release " + std::to_string(iterator), "close"}));
}

// The stand-ins answer from the simulator attached last, and from the one before it again once
// that one is gone.
TEST(SimStandIns, AnswerFromTheSimulatorAttachedLast) {
    // Asks the way a program would, through sysctlbyname and with no simulator named, so the
    // answer tells which one is attached. A failure becomes "(none)", which reads clearly in a
    // failed comparison.
    const auto model = []() -> std::string {
        char text[64] = {};
        std::size_t length = sizeof text;
        return sysctlbyname("hw.model", text, &length, nullptr, 0) == 0 ? text : "(none)";
    };
    test::SimulatedMac outer(test::MachineBuilder().model("Mac14,6").build());
    EXPECT_EQ(model(), "Mac14,6");
    {
        // The braces matter: inner is destroyed at the closing one, and that is what gives the
        // calls back to outer.
        test::SimulatedMac inner(test::MachineBuilder().model("Mac15,10").build());
        EXPECT_EQ(model(), "Mac15,10");
        io_iterator_t iterator = 0;
        EXPECT_EQ(IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("AppleSMC"),
                                               &iterator),
                  0);
        EXPECT_EQ(IOObjectRelease(iterator), 0);
        // The inner trace starts with its own model lookup; the earlier "Mac14,6" question went to
        // the outer Mac and is not in it.
        EXPECT_EQ(
            test::operations(inner.simulator()),
            (std::vector<std::string>{"sysctl hw.model", "release " + std::to_string(iterator)}));
    }
    EXPECT_EQ(model(), "Mac14,6");
    // The outer Mac saw its own two lookups and nothing that went to the inner one.
    EXPECT_EQ(test::operations(outer.simulator()),
              (std::vector<std::string>{"sysctl hw.model", "sysctl hw.model"}));
    // The raw events are counted as well, in case one is recorded that the list of operations
    // leaves out.
    EXPECT_EQ(outer.simulator().trace().size(), 2u);
}

// --- malformed struct calls ---

struct MalformedCall {
    // Becomes the last part of the test's name, so it has to be unique in the table and, as
    // GoogleTest demands, made of letters and digits.
    const char* name;
    // The defaults from here on describe a well-formed call. A case names just the field it
    // spoils, so the failure it expects has a single cause.
    std::uint32_t selector = sim::wireExchangeSelector;
    std::size_t inputSize = sim::wireBlockSize;
    // What the caller claims as room for the reply. The buffer in the test is larger in any case,
    // so a wrong claim cannot lead to a write outside it.
    std::size_t outputRoom = sim::wireBlockSize;
    bool nullInput = false;
    bool nullOutput = false;
    bool unknownHandle = false;
    bool closedConnection = false;
};

class SimMalformedCall : public testing::TestWithParam<MalformedCall> {};

// A call that fails at the driver must look to the caller as if it had not touched the output:
// neither the reply buffer nor the reply size may change.
TEST_P(SimMalformedCall, FailsAndLeavesTheReplyAlone) {
    const MalformedCall& call = GetParam();
    sim::Simulator simulator(driverMachine());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    // Copied before the close below, so that the closed connection's old id can still be presented
    // to the driver.
    sim::ObjectId connection = client.connection();
    if (call.closedConnection) {
        client.close();
    }
    if (call.unknownHandle) {
        // Far enough from the few ids this simulator has handed out to name no object.
        connection += 100;
    }
    // Room for an oversized block, so that the sizes other than 80 stay within the buffers.
    std::uint8_t request[2 * sim::wireBlockSize] = {};
    // A read of "Good" at its true size of 1, which succeeds when the call around it is well
    // formed. The block itself thus gives no reason to fail.
    sim::WireBlock valid;
    valid.setCommand(sim::WireCommand::read);
    valid.setKey(sim::packName("Good"));
    valid.setDataSize(1);
    std::memcpy(request, valid.bytes().data(), sim::wireBlockSize);
    std::uint8_t reply[2 * sim::wireBlockSize];
    // A non-zero pattern, so that a driver that clears the reply before it finds the fault is
    // caught as well.
    std::memset(reply, 0x5a, sizeof reply);
    // Goes in as the room and would come out as the size written, so it needs a variable of its
    // own to compare with call.outputRoom afterwards.
    std::size_t replySize = call.outputRoom;

    const sim::ReturnCode kr =
        simulator.callStructMethod(connection, call.selector, call.nullInput ? nullptr : request,
                                   call.inputSize, call.nullOutput ? nullptr : reply, &replySize);

    EXPECT_NE(kr, 0);
    // Covers both halves of the buffer, 160 bytes. ASSERT stops at the first changed byte instead
    // of reporting each one.
    for (std::uint8_t byte : reply) {
        ASSERT_EQ(byte, 0x5a);
    }
    EXPECT_EQ(replySize, call.outputRoom);
    ASSERT_FALSE(simulator.trace().empty());
    // Even a call on a dead or unknown handle is recorded. In the ClosedConnection case the last
    // event would otherwise be the close.
    EXPECT_EQ(simulator.trace().back().kind, sim::TraceEvent::Kind::structCall);
    EXPECT_EQ(simulator.trace().back().kr, kr);
}

// Both sizes are tried one byte short and at double length, because the driver takes exactly 80
// bytes and neither less nor more. A reply room of 160 is refused too, although the reply would
// fit.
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

constexpr auto infoCommand = static_cast<std::uint8_t>(sim::WireCommand::keyInfo);
// Kept as raw bytes because send() takes the command as one; commands 0 and 7, which have no
// WireCommand, then fit in the same tables.
constexpr auto readCommand = static_cast<std::uint8_t>(sim::WireCommand::read);
constexpr auto writeCommand = static_cast<std::uint8_t>(sim::WireCommand::write);

// A request can go wrong on two levels. Either the call fails and its return code says so, or the
// call succeeds and the SMC's result byte in the reply carries the verdict. A case with callFails
// set leaves result at 0 as a filler that is not compared.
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
    sim::Simulator simulator(driverMachine());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());

    // No value is passed, so the writes in the table carry zeros; only the answer matters here,
    // and what gets stored is tested further down.
    const test::DriverClient::Response answer =
        client.send(param.command, param.key, param.dataSize);

    if (param.callFails) {
        EXPECT_EQ(answer.kr, sim::simCallFailed);
    } else {
        EXPECT_EQ(answer.kr, 0);
        EXPECT_EQ(answer.reply.result(), param.result);
    }
}

// The results seen here are 132 for a key the machine lacks, 130 for a command the driver does not
// know, 135 for a size that is not the key's own, and 134 for a plain refusal. Size must match
// exactly: "Wide" holds 4 bytes and is asked for 2, "Good" holds 1 and is asked for 4. "OwnR"
// refuses reads with 1 but accepts a write, so a refusal set for one command does not spread to
// another.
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
                    // A refusal with a result of the machine file's own.
                    ResultCase{"InfoRefusedWithItsOwnResult", infoCommand, "Own ", 0, false, 132},
                    ResultCase{"ReadRefusedWithItsOwnResult", readCommand, "OwnR", 1, false, 1},
                    ResultCase{"WriteOfAKeyWithItsOwnRefusals", writeCommand, "OwnR", 1, false, 0},
                    ResultCase{"Read", readCommand, "Good", 1, false, 0}),
    [](const testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

TEST(SimDriver, KeyInfoReportsSizeAndTypeAndReadGivesTheValue) {
    sim::Simulator simulator(driverMachine());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());

    // Sent with size 0, as a caller does that does not know the size yet; the reply supplies it.
    const auto info = client.send(infoCommand, "Wide", 0);
    EXPECT_EQ(info.reply.dataSize(), 4u);
    EXPECT_EQ(info.reply.dataType(), sim::packName("flt "));

    const auto read = client.send(readCommand, "Wide", 4);
    EXPECT_EQ(read.reply.result(), 0);
    // 1200 as a 32-bit float is 0x44960000, and the lowest byte comes first. The value field is as
    // long as a block allows, hence the cut to the key's 4 bytes.
    EXPECT_EQ(test::hexBytes(read.reply.value().first(4)), "00 00 96 44");
}

// Looks into the simulator's machine directly and not through a request, so it neither adds to the
// trace nor counts as a request to the key. The simulator must have a machine that holds the key,
// with at least one byte of value, as nothing is checked here.
std::uint8_t stored(const sim::Simulator& simulator, const char* key) {
    return simulator.machine()->findKey(key)->value[0];
}

TEST(SimDriver, AcceptedWriteStoresTheValue) {
    sim::Simulator simulator(driverMachine());
    test::DriverClient client(simulator);
    const std::uint8_t seven[] = {0x07};
    EXPECT_EQ(client.send(writeCommand, "Good", 1, seven).reply.result(), 0);
    // Checked in two places: in the machine, and through a later read, which shows that requests
    // are answered from the stored value.
    EXPECT_EQ(stored(simulator, "Good"), 0x07);
    EXPECT_EQ(client.send(readCommand, "Good", 1).reply.value()[0], 0x07);
}

TEST(SimDriver, RefusedAndIgnoredWritesKeepTheValue) {
    sim::Simulator simulator(driverMachine());
    test::DriverClient client(simulator);
    const std::uint8_t seven[] = {0x07};
    EXPECT_EQ(client.send(writeCommand, "Nope", 1, seven).reply.result(), 134);
    EXPECT_EQ(stored(simulator, "Nope"), 0x05);
    // An ignored write is answered like an accepted one. The caller can tell the difference only
    // by reading the key back, which is why the stored byte is checked and not just the result.
    EXPECT_EQ(client.send(writeCommand, "Deaf", 1, seven).reply.result(), 0);
    EXPECT_EQ(stored(simulator, "Deaf"), 0x05);
}

TEST(SimDriver, RefuseWritesTurnsDownTheFirstNWritesOnly) {
    sim::Simulator simulator(driverMachine());
    test::DriverClient client(simulator);
    // Each write brings a different value, so the stored byte tells which of them got through.
    const auto writeSlow = [&](std::uint8_t value) {
        const std::uint8_t bytes[] = {value};
        return client.send(writeCommand, "Slow", 1, bytes).reply.result();
    };
    EXPECT_EQ(writeSlow(0x01), 134);
    // Other kinds of request neither count nor are refused.
    EXPECT_EQ(client.send(readCommand, "Slow", 1).reply.result(), 0);
    EXPECT_EQ(client.send(infoCommand, "Slow", 0).reply.result(), 0);
    // The second refusal of two. Had the read or the key information request in between been
    // counted, the limit would be used up by now and 0x02 would be stored.
    EXPECT_EQ(writeSlow(0x02), 134);
    EXPECT_EQ(stored(simulator, "Slow"), 0x05);
    EXPECT_EQ(writeSlow(0x03), 0);
    EXPECT_EQ(stored(simulator, "Slow"), 0x03);
    // Once the refusals are spent they do not start over; later writes are accepted as on an
    // ordinary key.
    EXPECT_EQ(writeSlow(0x04), 0);
    EXPECT_EQ(stored(simulator, "Slow"), 0x04);
}

// A key that vanishes for chosen requests. Every request naming it counts, whatever its
// command and whatever the answer; only the chosen ones find no key, and a write among them
// changes nothing. Requests naming other keys do not count.
TEST(SimDriver, AbsentCallsFindNoKeyForTheChosenRequestsOnly) {
    // The numbers belong to "Flit", the key added just before them, and count from 1. "Good" is
    // there to show that requests for a neighbour leave the count alone.
    sim::Simulator simulator(test::MachineBuilder()
                                 .key("Flit", "ui8 ", {0x05})
                                 .absentCalls({2, 3, 5, 7})
                                 .key("Good", "ui8 ", {0x05})
                                 .build());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    const std::uint8_t seven[] = {0x07};
    struct Step {
        std::uint8_t command;
        const char* key;
        std::uint32_t dataSize;
        std::uint8_t result;
        std::uint8_t storedAfter; // byte 0 of Flit afterwards
    };
    // Two steps prove the counting rule. If step 4, which names "Good", counted for "Flit", step 5
    // would be request 5 and get 132 instead of 0. If the unknown command in step 7 did not count,
    // step 8 would be request 6 and find the key.
    const Step steps[] = {
        {infoCommand, "Flit", 0, 0, 0x05},    // request 1
        {infoCommand, "Flit", 0, 132, 0x05},  // request 2
        {readCommand, "Flit", 1, 132, 0x05},  // request 3
        {infoCommand, "Good", 0, 0, 0x05},    // not Flit's
        {readCommand, "Flit", 1, 0, 0x05},    // request 4
        {writeCommand, "Flit", 1, 132, 0x05}, // request 5
        {7, "Flit", 1, 130, 0x05},            // request 6, a command the driver does not know
        {infoCommand, "Flit", 0, 132, 0x05},  // request 7
        {writeCommand, "Flit", 1, 0, 0x07},   // request 8
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        // Numbers the row of the table, not the request: from step 5 on, the request number is one
        // lower.
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const auto answer =
            client.send(step.command, step.key, step.dataSize,
                        step.command == writeCommand ? std::span<const std::uint8_t>(seven)
                                                     : std::span<const std::uint8_t>());
        // A vanished key is the SMC's answer in the reply; the call that carried the request still
        // succeeds.
        EXPECT_EQ(answer.kr, 0);
        EXPECT_EQ(answer.reply.result(), step.result);
        // Looks at "Flit" even after the step for "Good". The key stays in the machine during its
        // absent requests, so it can be found here throughout.
        EXPECT_EQ(stored(simulator, "Flit"), step.storedAfter);
        if (step.command == infoCommand) {
            // Both keys are one byte long. An answer without a key leaves the size at 0, so a
            // caller cannot take it for a real one.
            EXPECT_EQ(answer.reply.dataSize(), step.result == 0 ? 1u : 0u);
        }
    }
}

// A key that is busy for chosen requests, counted as absent_calls counts them: refused with the
// key's refusal for the command (a write's is the SMC's own), or the call itself fails; a write
// among them changes nothing.
TEST(SimDriver, RefusedAndFailedCallsTurnDownTheChosenRequestsOnly) {
    // Both lists draw on one count of the requests to "Busy": 1 and 3 are refused, 2 and 4 fail,
    // and 5 is the first to be answered normally.
    sim::Simulator simulator(test::MachineBuilder()
                                 .key("Busy", "ui8 ", {0x05})
                                 .refusedCalls({1, 3})
                                 .failedCalls({2, 4})
                                 .refuseInfoWith(0x85)
                                 .build());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    const std::uint8_t seven[] = {0x07};
    struct Step {
        std::uint8_t command;
        std::uint32_t dataSize;
        bool callFails;
        std::uint8_t result;
        std::uint8_t storedAfter;
    };
    // The refusal depends on the command. Request 1 asks for key information and gets the 0x85 set
    // for that command; request 3 is a write, for which nothing was set, and gets the default.
    // Requests 3 to 5 send the same write, so the change to 0x07 comes from request 5 alone.
    const Step steps[] = {
        {infoCommand, 0, false, 0x85, 0x05},                 // request 1, refused
        {readCommand, 1, true, 0, 0x05},                     // request 2, fails
        {writeCommand, 1, false, sim::defaultRefusal, 0x05}, // request 3, refused
        {writeCommand, 1, true, 0, 0x05},                    // request 4, fails
        {writeCommand, 1, false, 0, 0x07},                   // request 5
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const auto answer =
            client.send(step.command, "Busy", step.dataSize,
                        step.command == writeCommand ? std::span<const std::uint8_t>(seven)
                                                     : std::span<const std::uint8_t>());
        EXPECT_EQ(answer.kr != 0, step.callFails);
        // A failed call brings no verdict from the SMC, so the result byte is looked at only when
        // the call went through.
        if (!step.callFails) {
            EXPECT_EQ(answer.reply.result(), step.result);
        }
        EXPECT_EQ(stored(simulator, "Busy"), step.storedAfter);
    }
}

// A read that is answered with the value carries the key's reply_data_size at offset 28; key
// information still tells the key's own size, and a read that is turned down carries none.
TEST(SimDriver, AnsweredReadCarriesTheReplyDataSize) {
    // 9 is the true size of neither key, nor any size asked for below, so wherever it turns up it
    // must have come from replyDataSize.
    sim::Simulator simulator(test::MachineBuilder()
                                 .key("Wide", "flt ", test::floatBytes(1200))
                                 .replyDataSize(9)
                                 .key("Nope", "ui8 ", {0x05})
                                 .read(sim::Answer::refuse)
                                 .replyDataSize(9)
                                 .build());
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());

    EXPECT_EQ(client.send(infoCommand, "Wide", 0).reply.dataSize(), 4u);
    const auto read = client.send(readCommand, "Wide", 4);
    EXPECT_EQ(read.reply.result(), 0);
    // The raw bytes are compared first, lowest byte in front, so the offset and byte order are
    // pinned down without relying on the block's own accessor.
    EXPECT_EQ(test::hexBytes(std::span(read.reply.bytes()).subspan(28, 4)), "09 00 00 00");
    EXPECT_EQ(read.reply.dataSize(), 9u);
    // The reported 9 is only a label in the reply: the value still holds the key's real 4 bytes.
    EXPECT_EQ(test::hexBytes(read.reply.value().first(4)), "00 00 96 44");

    const auto wrongSize = client.send(readCommand, "Wide", 2);
    EXPECT_EQ(wrongSize.reply.result(), 135);
    // Neither the configured 9 nor the requested 2 comes back when a read is turned down.
    EXPECT_EQ(wrongSize.reply.dataSize(), 0u);
    const auto refused = client.send(readCommand, "Nope", 1);
    EXPECT_EQ(refused.reply.result(), 134);
    EXPECT_EQ(refused.reply.dataSize(), 0u);
}

// --- writes that need root ---

// The machine of driverMachine(), whose writes need root, seen by the tool running as `user`.
sim::Options asUser(std::uint32_t user) {
    sim::Options options;
    options.effectiveUser = user;
    return options;
}

// Differs from driverMachine() in this one flag, so a different answer for the same key and
// request can only come from the rule about root.
sim::Machine rootOnlyMachine() {
    sim::Machine machine = driverMachine();
    machine.writesNeedRoot = true;
    return machine;
}

// A write request from any user but root fails as a whole with kIOReturnNotPrivileged, before
// the SMC sees it: the key keeps its value, whatever it is and whatever it would have answered,
// and the call is traced with that code. Other requests, and any request from root or on a
// machine whose writes do not need root, are answered as ever.
TEST(SimDriver, WritesFromAnyUserButRootFailWhenTheMachineSaysSo) {
    // Above the largest signed 32-bit number, hence the cast: as a return code it is -536870207.
    // It is written out here, while the next test uses the simulator's constant.
    const std::int32_t notPrivileged = static_cast<std::int32_t>(0xE00002C1);
    struct Case {
        const char* name;
        bool needRoot;
        std::uint32_t user;
        std::uint8_t command;
        const char* key;
        std::uint32_t dataSize;
        sim::ReturnCode kr;
        std::uint8_t result;      // when the call succeeds
        std::uint8_t storedAfter; // byte 0 of the key (if the machine has it) afterwards
    };
    // The order of the checks shows in the user 501 writes: an unknown key, a refused key and a
    // wrong size would give 132, 134 and 135, yet all three end in notPrivileged. Root's write to
    // "Nope" passes that check and meets the key's own refusal, 134. The largest user number
    // guards against treating it as signed, where it would be -1.
    const Case cases[] = {
        {"user 501 writes", true, 501, writeCommand, "Good", 1, notPrivileged, 0, 0x05},
        {"user 1 writes", true, 1, writeCommand, "Good", 1, notPrivileged, 0, 0x05},
        {"largest user writes", true, 4294967295u, writeCommand, "Good", 1, notPrivileged, 0, 0x05},
        {"user 501 writes an unknown key", true, 501, writeCommand, "Gone", 1, notPrivileged, 0, 0},
        {"user 501 writes a refused key", true, 501, writeCommand, "Nope", 1, notPrivileged, 0,
         0x05},
        {"user 501 writes at a wrong size", true, 501, writeCommand, "Good", 4, notPrivileged, 0,
         0x05},
        {"user 501 reads", true, 501, readCommand, "Good", 1, 0, 0, 0x05},
        {"user 501 asks for key information", true, 501, infoCommand, "Good", 0, 0, 0, 0x05},
        {"user 501 sends an unknown command", true, 501, 7, "Good", 1, 0, 130, 0x05},
        {"root writes", true, 0, writeCommand, "Good", 1, 0, 0, 0x07},
        {"root writes a refused key", true, 0, writeCommand, "Nope", 1, 0, 134, 0x05},
        {"user 501 writes where writes need no root", false, 501, writeCommand, "Good", 1, 0, 0,
         0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(c.needRoot ? rootOnlyMachine() : driverMachine(), asUser(c.user));
        EXPECT_EQ(simulator.effectiveUser(), c.user);
        test::DriverClient client(simulator);
        ASSERT_TRUE(client.isOpen());

        const std::uint8_t seven[] = {0x07};
        // The value goes along with every command here, so the reads, the key information request
        // and the unknown command also show that they store nothing of it.
        const test::DriverClient::Response answer =
            client.send(c.command, c.key, c.dataSize, seven);

        EXPECT_EQ(answer.kr, c.kr);
        if (c.kr == 0) {
            EXPECT_EQ(answer.reply.result(), c.result);
        } else {
            // The driver leaves the reply as the caller handed it in.
            EXPECT_EQ(test::hexBytes(answer.reply.bytes()), test::hexBytes(test::Bytes(80, 0)));
        }
        // "Gone" is not on the machine, so there is no byte to compare; its storedAfter of 0 is a
        // filler.
        if (const sim::SimKey* key = simulator.machine()->findKey(c.key)) {
            EXPECT_EQ(key->value[0], c.storedAfter);
        }
        ASSERT_FALSE(simulator.trace().empty());
        EXPECT_EQ(simulator.trace().back().kind, sim::TraceEvent::Kind::structCall);
        EXPECT_EQ(simulator.trace().back().kr, c.kr);
    }
}

// The refused write is traced with its IOKit value as a signed number, and it is not counted
// against the key's refuse_writes: the SMC never saw it.
TEST(SimDriver, WriteRefusedForTheUserIsTracedAndReachesNoKey) {
    sim::Machine machine = rootOnlyMachine();
    sim::Simulator simulator(std::move(machine), asUser(501));
    test::DriverClient client(simulator);
    ASSERT_TRUE(client.isOpen());
    const std::uint8_t seven[] = {0x07};
    // Run as user 501 on a key that would refuse its first two writes anyway. The failed call, and
    // not a result of 134, shows which of the two rules came first.
    EXPECT_EQ(client.send(writeCommand, "Slow", 1, seven).kr, sim::simNotPrivileged);
    // Still the 2 that driverMachine() set for "Slow", so the key's next two writes would be
    // refused as if this one had not happened.
    EXPECT_EQ(simulator.machine()->findKey("Slow")->refuseWrites, 2u);
    // The comma after the number is part of the search, so that a longer number starting with the
    // same digits does not match. The same 32 bits read as unsigned would be printed as
    // 3758097089.
    EXPECT_NE(sim::toJsonLine(simulator.trace().back()).find(R"("kr":-536870207,)"),
              std::string::npos)
        << sim::toJsonLine(simulator.trace().back());
}

// Unless told otherwise, the tool runs as the user who runs the tests.
TEST(SimDriver, EffectiveUserIsTheRealOneByDefault) {
    // Compared with the effective user, which is root under sudo. A test that depends on the root
    // rule therefore has to name its user, as asUser() does, or its outcome would vary with who
    // runs it.
    EXPECT_EQ(sim::Options().effectiveUser, static_cast<std::uint32_t>(geteuid()));
    EXPECT_EQ(sim::Simulator(driverMachine()).effectiveUser(),
              static_cast<std::uint32_t>(geteuid()));
}

// --- "hw.model" ---

TEST(SimSysctl, LengthQueryCountsTheTerminatingNul) {
    sim::Simulator simulator(driverMachine());
    std::size_t length = 0;
    // A null buffer asks only for the length needed: 8 characters and the NUL, 9 in all.
    EXPECT_EQ(simulator.sysctlByName("hw.model", nullptr, &length), 0);
    EXPECT_EQ(length, std::strlen("Mac15,10") + 1);

    char model[64];
    // Filled with something other than zero, so that the NUL which ends the string for
    // EXPECT_STREQ must have been written by the call.
    std::memset(model, 'x', sizeof model);
    // The length is the room on the way in and the size on the way out. After the query it holds
    // 9, so it is set again to describe the real buffer.
    length = sizeof model;
    EXPECT_EQ(simulator.sysctlByName("hw.model", model, &length), 0);
    EXPECT_EQ(length, std::strlen("Mac15,10") + 1);
    EXPECT_STREQ(model, "Mac15,10");
}

TEST(SimSysctl, TooSmallBufferFailsWithENOMEM) {
    sim::Simulator simulator(driverMachine());
    char model[8]; // "Mac15,10" needs 9 with its NUL
    std::size_t length = sizeof model;
    // Cleared first, so that an ENOMEM left over from an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(simulator.sysctlByName("hw.model", model, &length), -1);
    EXPECT_EQ(errno, ENOMEM);
}

// The model handed over without its NUL: the length counts the characters only, and the byte
// after them is left as it was.
TEST(SimSysctl, ModelWithoutNulComesWithoutOne) {
    // Some callers rely on a NUL that the length does not promise; this machine lets them be
    // tested against a model of exactly 8 bytes.
    sim::Simulator simulator(test::MachineBuilder().model("Mac15,10").modelNul(false).build());
    std::size_t length = 0;
    EXPECT_EQ(simulator.sysctlByName("hw.model", nullptr, &length), 0);
    EXPECT_EQ(length, std::strlen("Mac15,10"));

    char model[64];
    std::memset(model, 'x', sizeof model);
    length = sizeof model;
    EXPECT_EQ(simulator.sysctlByName("hw.model", model, &length), 0);
    EXPECT_EQ(length, std::strlen("Mac15,10"));
    // Built from an explicit count because the buffer holds no terminator to stop at. The 8
    // characters are followed by two of the filler, so neither a NUL nor anything else was added.
    EXPECT_EQ(std::string(model, 10), "Mac15,10xx");

    // Exactly the characters fit; one fewer does not.
    length = 8;
    EXPECT_EQ(simulator.sysctlByName("hw.model", model, &length), 0);
    // One byte short of the 8 characters. With the NUL included, 8 would already have been too
    // small.
    length = 7;
    errno = 0;
    EXPECT_EQ(simulator.sysctlByName("hw.model", model, &length), -1);
    EXPECT_EQ(errno, ENOMEM);
}

// The listed "hw.model" lookups fail with EIO and leave the buffer and the length alone. Every
// lookup of "hw.model" counts, length queries and failed ones alike; other names do not.
TEST(SimSysctl, ListedModelLookupsFailWithEIO) {
    // The numbers count from 1, so the calls below alternate between success and failure, and
    // their order is part of the test.
    sim::Simulator simulator(
        test::MachineBuilder().model("Mac15,10").modelFailures({2, 4}).build());
    char model[64];
    std::size_t length = 0;

    EXPECT_EQ(simulator.sysctlByName("hw.model", nullptr, &length), 0); // lookup 1
    EXPECT_EQ(length, 9u);
    length = sizeof model;
    // Placed between lookups 1 and 2 on purpose: if it counted, it would use up the failure meant
    // for lookup 2, and the next call would succeed.
    EXPECT_EQ(simulator.sysctlByName("hw.machine", model, &length), -1); // not counted

    std::memset(model, 'x', sizeof model);
    length = sizeof model;
    errno = 0;
    EXPECT_EQ(simulator.sysctlByName("hw.model", model, &length), -1); // lookup 2
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(length, sizeof model);
    // Compares all 64 bytes, so that even a partial copy made before the failure would show.
    EXPECT_EQ(std::string(model, sizeof model), std::string(sizeof model, 'x'));

    // The length is not set again here: the failed lookup left it at 64, and this call relies on
    // that.
    EXPECT_EQ(simulator.sysctlByName("hw.model", model, &length), 0); // lookup 3
    EXPECT_STREQ(model, "Mac15,10");

    // An arbitrary number that is neither 0 nor the 9 a successful query would store.
    length = 1234;
    errno = 0;
    EXPECT_EQ(simulator.sysctlByName("hw.model", nullptr, &length), -1); // lookup 4
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(length, 1234u);

    // A failure affects its own lookup only, and numbers past the end of the list succeed.
    EXPECT_EQ(simulator.sysctlByName("hw.model", nullptr, &length), 0); // lookup 5
    EXPECT_EQ(length, 9u);
}

// Every call is traced: the name asked for, the length the call left behind (0 without a length
// argument) and what it returned; errno is what the call set, not what tracing left.
TEST(SimSysctl, EveryCallIsTracedWithItsLengthAndResult) {
    struct Case {
        const char* what;
        const char* name;
        bool withBuffer;
        bool withLength;
        std::size_t room;
        int rc;
        int error; // errno after a failure
        const char* line;
    };
    // The size in the line is what the length variable holds after the call. A success turns it
    // into 9, while a failure leaves the room passed in, such as 8 for the buffer that is too
    // small or 5 for the call without a name. A null name is traced as an empty string, and a
    // missing length argument fails with ENOENT even though the name is right.
    const Case cases[] = {
        {"length query", "hw.model", false, true, 0, 0, 0,
         R"({"t_us":0,"call":"sysctl","name":"hw.model","size":9,"rc":0})"},
        {"read", "hw.model", true, true, 64, 0, 0,
         R"({"t_us":0,"call":"sysctl","name":"hw.model","size":9,"rc":0})"},
        {"buffer too small", "hw.model", true, true, 8, -1, ENOMEM,
         R"({"t_us":0,"call":"sysctl","name":"hw.model","size":8,"rc":-1})"},
        {"another name", "hw.machine", true, true, 64, -1, ENOENT,
         R"({"t_us":0,"call":"sysctl","name":"hw.machine","size":64,"rc":-1})"},
        {"no length", "hw.model", true, false, 0, -1, ENOENT,
         R"({"t_us":0,"call":"sysctl","name":"hw.model","size":0,"rc":-1})"},
        {"no name", nullptr, false, true, 5, -1, ENOENT,
         R"({"t_us":0,"call":"sysctl","name":"","size":5,"rc":-1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Simulator simulator(driverMachine());
        char model[64];
        std::size_t length = c.room;
        // The cases that succeed expect errno to be 0, which holds only if it starts at 0 and
        // neither the call nor the tracing sets it.
        errno = 0;
        EXPECT_EQ(simulator.sysctlByName(c.name, c.withBuffer ? model : nullptr,
                                         c.withLength ? &length : nullptr),
                  c.rc);
        // Checked before the trace is turned into text, since that work could itself change errno.
        EXPECT_EQ(errno, c.error);
        // The simulator is new for each case, so exactly one event is expected; the ASSERT also
        // guards the access to element 0 below.
        ASSERT_EQ(simulator.trace().size(), 1u);
        EXPECT_EQ(sim::toJsonLine(simulator.trace()[0]), c.line);
        EXPECT_EQ(test::operations(simulator),
                  std::vector<std::string>{"sysctl " + std::string(c.name ? c.name : "")});
    }
}

TEST(SimSysctl, AbsentModelOrOtherNameFailsAndLeavesTheLengthAlone) {
    struct Case {
        const char* name;
        std::optional<sim::Machine> machine; // none: no machine
        const char* value;
    };
    // Three different reasons for having no answer: a machine built without a model, no machine at
    // all, and a name other than "hw.model" on a machine that does have one.
    const Case cases[] = {
        {"no model in the machine", test::MachineBuilder().build(), "hw.model"},
        {"no machine", std::nullopt, "hw.model"},
        {"another value", driverMachine(), "hw.machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator simulator(c.machine);
        // Tried both as a length query and with a buffer. The two starting values differ, 1234 and
        // 64, so each call has to leave its own one in place.
        std::size_t length = 1234;
        EXPECT_EQ(simulator.sysctlByName(c.value, nullptr, &length), -1);
        EXPECT_EQ(length, 1234u);
        char model[64];
        length = sizeof model;
        EXPECT_EQ(simulator.sysctlByName(c.value, model, &length), -1);
        EXPECT_EQ(length, sizeof model);
    }
}

} // namespace
} // namespace aeridon
