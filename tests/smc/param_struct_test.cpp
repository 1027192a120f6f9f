#include "smc/param_struct.h"

#include "direct_connection.h"
#include "smc/four_char_code.h"
#include "smc/smc.h"
#include "support/bytes.h"
#include "support/machine_builder.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace aeridon {
namespace {

using Wire = std::array<std::uint8_t, 80>;

Wire wireBytes(const SMCParamStruct& block) {
    Wire bytes;
    std::memcpy(bytes.data(), &block, bytes.size());
    return bytes;
}

TEST(ParamStruct, KeyInfoRequestForFtstMatchesTheWire) {
    SMCParamStruct block;
    buildRequest(block, SMCCommand::keyInfo, 0x46747374, 0);
    std::array<std::uint8_t, 80> expected{};
    expected[0] = 0x74; // key "Ftst", little-endian: t s t F
    expected[1] = 0x73;
    expected[2] = 0x74;
    expected[3] = 0x46;
    expected[42] = 9; // command: key information
    EXPECT_EQ(wireBytes(block), expected);
}

// Reference blocks, written out byte for byte as the driver receives them. Gaps are zero
// because every request is cleared whole before its fields are set.

constexpr Wire keyInfoFtst = {
    0x74, 0x73, 0x74, 0x46,             //  0 key "Ftst", little-endian: t s t F
    0,    0,    0,    0,    0, 0,       //  4 reserved4
    0,    0,                            // 10 gap
    0,    0,    0,    0,    0, 0, 0, 0, // 12 reserved12
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,                // 28 dataSize: none in key information
    0,    0,    0,    0,                // 32 dataType
    0,                                  // 36 reserved36
    0,                                  // 37 gap
    0,    0,                            // 38 reserved38
    0,                                  // 40 result
    0,                                  // 41 reserved41
    9,                                  // 42 command: key information
    0,                                  // 43 gap
    0,    0,    0,    0,                // 44 reserved44
    0,    0,    0,    0,    0, 0, 0, 0, // 48 bytes
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
};

constexpr Wire readF0Ac = {
    0x63, 0x41, 0x30, 0x46,             //  0 key "F0Ac", little-endian: c A 0 F
    0,    0,    0,    0,    0, 0,       //  4 reserved4
    0,    0,                            // 10 gap
    0,    0,    0,    0,    0, 0, 0, 0, // 12 reserved12
    0,    0,    0,    0,    0, 0, 0, 0, //
    4,    0,    0,    0,                // 28 dataSize: the key's size, 4
    0,    0,    0,    0,                // 32 dataType: not sent
    0,                                  // 36 reserved36
    0,                                  // 37 gap
    0,    0,                            // 38 reserved38
    0,                                  // 40 result
    0,                                  // 41 reserved41
    5,                                  // 42 command: read
    0,                                  // 43 gap
    0,    0,    0,    0,                // 44 reserved44
    0,    0,    0,    0,    0, 0, 0, 0, // 48 bytes: nothing in a read request
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
};

constexpr Wire writeShortToF0Tg = {
    0x67, 0x54, 0x30, 0x46,             //  0 key "F0Tg", little-endian: g T 0 F
    0,    0,    0,    0,    0, 0,       //  4 reserved4
    0,    0,                            // 10 gap
    0,    0,    0,    0,    0, 0, 0, 0, // 12 reserved12
    0,    0,    0,    0,    0, 0, 0, 0, //
    4,    0,    0,    0,                // 28 dataSize: the key's 4, not the buffer's 2
    0,    0,    0,    0,                // 32 dataType
    0,                                  // 36 reserved36
    0,                                  // 37 gap
    0,    0,                            // 38 reserved38
    0,                                  // 40 result
    0,                                  // 41 reserved41
    6,                                  // 42 command: write
    0,                                  // 43 gap
    0,    0,    0,    0,                // 44 reserved44
    0x12, 0x34, 0,    0,    0, 0, 0, 0, // 48 bytes: 12 34, padded with zeros
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
};

constexpr Wire writeLongToF0Tg = {
    0x67, 0x54, 0x30, 0x46,                         //  0 key "F0Tg", little-endian: g T 0 F
    0,    0,    0,    0,    0,    0,                //  4 reserved4
    0,    0,                                        // 10 gap
    0,    0,    0,    0,    0,    0,    0,    0,    // 12 reserved12
    0,    0,    0,    0,    0,    0,    0,    0,    //
    4,    0,    0,    0,                            // 28 dataSize: the key's 4, not the buffer's 40
    0,    0,    0,    0,                            // 32 dataType
    0,                                              // 36 reserved36
    0,                                              // 37 gap
    0,    0,                                        // 38 reserved38
    0,                                              // 40 result
    0,                                              // 41 reserved41
    6,                                              // 42 command: write
    0,                                              // 43 gap
    0,    0,    0,    0,                            // 44 reserved44
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, // 48 bytes: the buffer's first 32 bytes;
    0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, //    0x21 to 0x28 are cut off
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, //
    0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, //
};

constexpr Wire writeFourBytesToF0md = {
    0x64, 0x6d, 0x30, 0x46,             //  0 key "F0md", little-endian: d m 0 F
    0,    0,    0,    0,    0, 0,       //  4 reserved4
    0,    0,                            // 10 gap
    0,    0,    0,    0,    0, 0, 0, 0, // 12 reserved12
    0,    0,    0,    0,    0, 0, 0, 0, //
    1,    0,    0,    0,                // 28 dataSize: the key's 1, not the buffer's 4
    0,    0,    0,    0,                // 32 dataType
    0,                                  // 36 reserved36
    0,                                  // 37 gap
    0,    0,                            // 38 reserved38
    0,                                  // 40 result
    0,                                  // 41 reserved41
    6,                                  // 42 command: write
    0,                                  // 43 gap
    0,    0,    0,    0,                // 44 reserved44
    0xaa, 0xbb, 0xcc, 0xdd, 0, 0, 0, 0, // 48 bytes: all four buffer bytes travel
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
};

constexpr Wire writeOneToFtst = {
    0x74, 0x73, 0x74, 0x46,             //  0 key "Ftst", little-endian: t s t F
    0,    0,    0,    0,    0, 0,       //  4 reserved4
    0,    0,                            // 10 gap
    0,    0,    0,    0,    0, 0, 0, 0, // 12 reserved12
    0,    0,    0,    0,    0, 0, 0, 0, //
    1,    0,    0,    0,                // 28 dataSize: the key's size, 1
    0,    0,    0,    0,                // 32 dataType
    0,                                  // 36 reserved36
    0,                                  // 37 gap
    0,    0,                            // 38 reserved38
    0,                                  // 40 result
    0,                                  // 41 reserved41
    6,                                  // 42 command: write
    0,                                  // 43 gap
    0,    0,    0,    0,                // 44 reserved44
    0x01, 0,    0,    0,    0, 0, 0, 0, // 48 bytes: the value 01
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
    0,    0,    0,    0,    0, 0, 0, 0, //
};

// The key-information request for another key: the "Ftst" block with that key's characters,
// last one first, in bytes 0-3.
Wire keyInfoFor(const char (&key)[5]) {
    Wire block = keyInfoFtst;
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<std::uint8_t>(key[3 - i]);
    }
    return block;
}

sim::Machine requestMachine() {
    return test::MachineBuilder()
        .unlockSwitch()
        .key("F0Ac", "flt ", test::floatBytes(1200))
        .key("F0Tg", "flt ", {0x00, 0x00, 0x00, 0x00})
        .key("F0md", "ui8 ", {0x00})
        .build();
}

std::vector<std::uint8_t> countingBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    return bytes;
}

struct RequestCase {
    const char* name;
    std::function<bool(SMC&)> operation;
    std::vector<Wire> requests; // every request the operation sends, in order
};

class RequestBytes : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, MatchTheReferenceBlocks) {
    test::SimulatedMac mac(requestMachine());
    SMC smc;
    ASSERT_TRUE(smc.open());
    EXPECT_TRUE(GetParam().operation(smc));

    std::vector<Wire> sent;
    for (const test::Exchange& exchange : test::exchanges(mac.simulator())) {
        sent.push_back(wireBytes(exchange.request));
        EXPECT_EQ(exchange.kr, 0); // the driver took the call as a well-formed exchange
    }
    EXPECT_EQ(sent, GetParam().requests);
    for (const sim::TraceEvent& event : mac.simulator().trace()) {
        if (event.kind == sim::TraceEvent::Kind::structCall) {
            EXPECT_EQ(event.selector, 2u);
        }
    }
}

const std::uint8_t shortBuffer[] = {0x12, 0x34};
const std::uint8_t fourBytes[] = {0xaa, 0xbb, 0xcc, 0xdd};

INSTANTIATE_TEST_SUITE_P(
    SMCOperations, RequestBytes,
    testing::Values(RequestCase{"KeyInfo",
                                [](SMC& smc) { return smc.keyInfo("Ftst").has_value(); },
                                {keyInfoFtst}},
                    RequestCase{"Read",
                                [](SMC& smc) { return smc.readKey("F0Ac").has_value(); },
                                {keyInfoFor("F0Ac"), readF0Ac}},
                    RequestCase{"WriteShortBuffer",
                                [](SMC& smc) { return smc.writeKey("F0Tg", shortBuffer); },
                                {keyInfoFor("F0Tg"), writeShortToF0Tg}},
                    RequestCase{"WriteLongBuffer",
                                [](SMC& smc) { return smc.writeKey("F0Tg", countingBytes(40)); },
                                {keyInfoFor("F0Tg"), writeLongToF0Tg}},
                    RequestCase{"WriteFourBytesToOneByteKey",
                                [](SMC& smc) { return smc.writeKey("F0md", fourBytes); },
                                {keyInfoFor("F0md"), writeFourBytesToF0md}},
                    RequestCase{"WriteUInt8",
                                [](SMC& smc) { return smc.writeUInt8("Ftst", 1); },
                                {keyInfoFtst, keyInfoFtst, writeOneToFtst}}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

struct SetBytesCase {
    const char* name;
    std::uint8_t before; // what every byte of `bytes` holds before the call
    std::vector<std::uint8_t> data;
    std::array<std::uint8_t, 32> after;
};

class SetBytes : public testing::TestWithParam<SetBytesCase> {};

TEST_P(SetBytes, CopiesAtMost32BytesAndTouchesNothingElse) {
    SMCParamStruct block;
    buildRequest(block, SMCCommand::write, 0x46307467, 4);
    std::memset(block.bytes, GetParam().before, sizeof block.bytes);
    Wire expected = wireBytes(block);
    std::copy(GetParam().after.begin(), GetParam().after.end(), expected.begin() + 48);

    setBytes(block, GetParam().data);

    EXPECT_EQ(wireBytes(block), expected);
}

std::array<std::uint8_t, 32> valueArea(std::vector<std::uint8_t> head, std::uint8_t rest) {
    std::array<std::uint8_t, 32> area;
    area.fill(rest);
    std::copy(head.begin(), head.end(), area.begin());
    return area;
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, SetBytes,
    testing::Values(
        SetBytesCase{"Empty", 0, {}, valueArea({}, 0)},
        SetBytesCase{"EmptyKeepsWhatWasThere", 0xee, {}, valueArea({}, 0xee)},
        SetBytesCase{"TwoBytes", 0, {0x12, 0x34}, valueArea({0x12, 0x34}, 0)},
        SetBytesCase{"TwoBytesKeepTheRest", 0xee, {0x12, 0x34}, valueArea({0x12, 0x34}, 0xee)},
        SetBytesCase{"ExactlyThirtyTwo", 0, countingBytes(32), valueArea(countingBytes(32), 0)},
        SetBytesCase{"FortyCutAtThirtyTwo", 0, countingBytes(40), valueArea(countingBytes(32), 0)}),
    [](const testing::TestParamInfo<SetBytesCase>& info) { return info.param.name; });

// A driver that answers without writing the reply must leave a reply that reads as all
// zeros: result 0, dataSize 0, dataType 0, no value bytes. The simulated driver leaves the
// reply untouched for an ignored write, so stale bytes would survive unless the exchange
// clears them.
TEST(Exchange, ReplyThatTheDriverLeavesUntouchedReadsAsZero) {
    test::SimulatedMac mac(
        test::MachineBuilder().key("F0Tg", "flt ").size(4).write(sim::Answer::ignore).build());
    const io_connect_t connection = test::openDirectly().connection;
    ASSERT_NE(connection, 0u);
    SMCParamStruct request;
    buildRequest(request, SMCCommand::write, fourCharCode("F0Tg"), 4);
    SMCParamStruct reply;
    std::memset(&reply, 0xaa, sizeof reply);

    EXPECT_TRUE(exchange(connection, request, reply));

    EXPECT_EQ(wireBytes(reply), Wire{});
}

// The call itself succeeds, but a nonzero result still fails the exchange.
TEST(Exchange, NonzeroResultFailsAlthoughTheCallSucceeded) {
    test::SimulatedMac mac(
        test::MachineBuilder().key("F0Tg", "flt ").size(4).write(sim::Answer::refuse).build());
    const io_connect_t connection = test::openDirectly().connection;
    ASSERT_NE(connection, 0u);
    SMCParamStruct request;
    buildRequest(request, SMCCommand::write, fourCharCode("F0Tg"), 4);
    SMCParamStruct reply;

    EXPECT_FALSE(exchange(connection, request, reply));

    const std::vector<test::Exchange> made = test::exchanges(mac.simulator());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kr, 0);
    EXPECT_NE(made[0].reply.result, 0);
}

// The outcome tells a refusal, with the SMC's result, from a call that failed, whose reply holds
// no result of the SMC's.
TEST(Exchange, OutcomeTellsARefusalFromAFailedCall) {
    test::SimulatedMac mac(test::MachineBuilder()
                               .key("F0Tg", "flt ")
                               .size(4)
                               .write(sim::Answer::refuse)
                               .key("F1Tg", "flt ")
                               .size(4)
                               .write(sim::Answer::fail)
                               .build());
    const io_connect_t connection = test::openDirectly().connection;
    ASSERT_NE(connection, 0u);
    SMCParamStruct request;
    SMCParamStruct reply;

    buildRequest(request, SMCCommand::write, fourCharCode("F0Tg"), 4);
    const ExchangeOutcome refused = exchangeOutcome(connection, request, reply);
    EXPECT_FALSE(refused.succeeded());
    EXPECT_EQ(refused.call, 0);
    EXPECT_EQ(refused.result, 134);

    buildRequest(request, SMCCommand::write, fourCharCode("F1Tg"), 4);
    const ExchangeOutcome failed = exchangeOutcome(connection, request, reply);
    EXPECT_FALSE(failed.succeeded());
    EXPECT_NE(failed.call, 0);
    EXPECT_EQ(failed.result, 0);

    buildRequest(request, SMCCommand::keyInfo, fourCharCode("F0Tg"), 0);
    const ExchangeOutcome answered = exchangeOutcome(connection, request, reply);
    EXPECT_TRUE(answered.succeeded());
}

} // namespace
} // namespace aeridon
