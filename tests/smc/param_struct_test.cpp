#include "smc/param_struct.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace aeridon {
namespace {

std::array<std::uint8_t, 80> wireBytes(const SMCParamStruct& block) {
    std::array<std::uint8_t, 80> bytes;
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

} // namespace
} // namespace aeridon
