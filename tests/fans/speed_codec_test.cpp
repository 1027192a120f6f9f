/*
 * These tests pin how fan speeds in RPM turn into a key's raw bytes and back. Rows of bytes and
 * type text go through decodeRPM, rows of speed, type and size go through encodeRPM, and each
 * result must match its row exactly. The two directions treat a speed out of range differently:
 * decoding gives nothing, while encoding clamps to the nearest limit. A last test sends whole
 * speeds through both functions in turn, so a change to one coding has to be made on both sides.
 */
#include "fans/speed_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace aeridon {
namespace {

// The tables fill this by position, so a field that is moved or inserted changes what every row
// means.
struct DecodeCase {
    // Also becomes the last part of the test's name, so GoogleTest needs it unique within its
    // table and free of spaces and punctuation.
    const char* name;
    // In the order the key holds them: a float has its low byte first, fpe2 its high byte first.
    std::vector<std::uint8_t> bytes;
    // The match is case-sensitive and made at the start of the text: "fltx" and "flo2" count as
    // float, "xflt" and "FLT " do not.
    std::string type;
    // Empty means that no speed may be reported, which differs from 0, a valid speed of a fan at
    // rest.
    std::optional<std::int64_t> expected;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

// Empty because the rows carry all the data; each row runs as a test of its own, so one failure
// does not hide the rest.
class DecodeRPM : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRPM, GivesTheWholeSpeedOrNothing) {
    const DecodeCase& c = GetParam();
    // An empty optional never equals one that holds 0, so a decoder that reported failure as 0 RPM
    // would fail here.
    EXPECT_EQ(decodeRPM(c.bytes, c.type), c.expected);
}

// The range is checked on the rounded value: bytes 00 41 9c 46 are 20000.5, which rounds to 20001
// and is refused, while -0.4 rounds to 0 and is accepted. Infinities, NaN and 1e19 do not fit a
// 64-bit integer, and converting them unchecked would be undefined behaviour.
INSTANTIATE_TEST_SUITE_P(
    Float, DecodeRPM,
    testing::Values(DecodeCase{"Exact1200", {0x00, 0x00, 0x96, 0x44}, "flt ", 1200},
                    DecodeCase{"HalfRoundsUp", {0x00, 0x00, 0x20, 0x40}, "flt ", 3},
                    // 0.5 rounds away from zero to 1, where rounding to even would give 0.
                    DecodeCase{"HalfOfOneRoundsAwayFromZero", {0x00, 0x00, 0x00, 0x3f}, "flt ", 1},
                    DecodeCase{"Ceiling20000", {0x00, 0x40, 0x9c, 0x46}, "flt ", 20000},
                    DecodeCase{"RoundsTo20001", {0x00, 0x41, 0x9c, 0x46}, "flt ", std::nullopt},
                    DecodeCase{"SmallNegativeRoundsToZero", {0xcd, 0xcc, 0xcc, 0xbe}, "flt ", 0},
                    DecodeCase{"NegativeHalfRoundsToMinusThree",
                               {0x00, 0x00, 0x20, 0xc0},
                               "flt ",
                               std::nullopt},
                    DecodeCase{"Zero", {0x00, 0x00, 0x00, 0x00}, "flt ", 0},
                    DecodeCase{"NotANumber", {0x00, 0x00, 0xc0, 0x7f}, "flt ", std::nullopt},
                    DecodeCase{"PlusInfinity", {0x00, 0x00, 0x80, 0x7f}, "flt ", std::nullopt},
                    DecodeCase{"MinusInfinity", {0x00, 0x00, 0x80, 0xff}, "flt ", std::nullopt},
                    DecodeCase{"PlusOneE19", {0x23, 0xc7, 0x0a, 0x5f}, "flt ", std::nullopt},
                    DecodeCase{"MinusOneE19", {0x23, 0xc7, 0x0a, 0xdf}, "flt ", std::nullopt},
                    DecodeCase{"EightBytesUseTheFirstFour",
                               {0x00, 0x00, 0x96, 0x44, 0xff, 0xff, 0xff, 0xff},
                               "flt ",
                               1200},
                    DecodeCase{"FloPrefixIsFloat", {0x00, 0x00, 0x96, 0x44}, "flo2", 1200},
                    DecodeCase{"FltWithoutSpaceIsFloat", {0x00, 0x00, 0x96, 0x44}, "fltx", 1200}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// Only the type "fpe2" goes by 14.2 fixed point: raw = byte 0 x 256 + byte 1, RPM = raw >> 2.
INSTANTIATE_TEST_SUITE_P(
    Fpe2, DecodeRPM,
    testing::Values(DecodeCase{"Fpe2", {0x12, 0xc0}, "fpe2", 1200},
                    DecodeCase{"Fpe2FractionBitsDropped", {0x12, 0xc3}, "fpe2", 1200},
                    DecodeCase{"Fpe2Largest", {0xff, 0xff}, "fpe2", 16383},
                    DecodeCase{"Fpe2Zero", {0x00, 0x00}, "fpe2", 0},
                    DecodeCase{"Fpe2LooksAtTwoBytesOnly", {0x4e, 0x20, 0xff, 0xff}, "fpe2", 5000},
                    DecodeCase{"OneFpe2ByteIsAbsent", {0x12}, "fpe2", std::nullopt}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// Every other coding would be a guess, so it decodes to nothing. Read as fpe2, the float limits
// 1200 and 5000 (00 00 96 44, 00 40 9c 45) would give 0 and 16 RPM, a range that looks valid.
INSTANTIATE_TEST_SUITE_P(
    NotGuessed, DecodeRPM,
    testing::Values(DecodeCase{"EmptyTypeFloatMinimum", {0x00, 0x00, 0x96, 0x44}, "", std::nullopt},
                    DecodeCase{"EmptyTypeFloatMaximum", {0x00, 0x40, 0x9c, 0x45}, "", std::nullopt},
                    DecodeCase{"EmptyTypeWithFpe2Bytes", {0x12, 0xc0}, "", std::nullopt},
                    DecodeCase{"ThreeFloatTypedBytes", {0x12, 0xc0, 0x44}, "flt ", std::nullopt},
                    DecodeCase{"OneFloatTypedByteIsAbsent", {0x44}, "flt ", std::nullopt},
                    DecodeCase{"NoBytesAreAbsent", {}, "flt ", std::nullopt},
                    DecodeCase{"FltLaterInTheType", {0x00, 0x00, 0x96, 0x44}, "xflt", std::nullopt},
                    DecodeCase{"UpperCaseFlt", {0x00, 0x00, 0x96, 0x44}, "FLT ", std::nullopt},
                    DecodeCase{"Ui16", {0x12, 0xc0}, "ui16", std::nullopt},
                    DecodeCase{"Fpe2InUpperCase", {0x12, 0xc0}, "FPE2", std::nullopt}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

struct EncodeCase {
    const char* name;
    // Signed and 64 bits wide, so that rows can ask for speeds below zero and far above the
    // ceiling.
    std::int64_t rpm;
    std::string type;
    // An upper limit for floats only: 2 cuts the four bytes to the first two, 8 adds no padding.
    std::uint32_t size;
    std::vector<std::uint8_t> expected;

    // Names the case in failure messages instead of dumping its bytes.
    friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }
};

class EncodeRPM : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeRPM, GivesTheBytesToWrite) {
    const EncodeCase& c = GetParam();
    // Held in a variable so that begin and end below come from the same buffer.
    const ByteBuffer bytes = encodeRPM(c.rpm, c.type, c.size);
    // Comparing as vectors checks the length too: two right bytes followed by two extra ones would
    // fail.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.bytes().begin(), bytes.bytes().end()), c.expected);
}

// Float bytes go out low byte first, so a size of 2 keeps 00 00 of 1200 and loses the 96 44 that
// carries its value.
INSTANTIATE_TEST_SUITE_P(
    Float, EncodeRPM,
    testing::Values(EncodeCase{"Exact1200", 1200, "flt ", 4, {0x00, 0x00, 0x96, 0x44}},
                    EncodeCase{"NegativeClampsToZero", -5, "flt ", 4, {0x00, 0x00, 0x00, 0x00}},
                    EncodeCase{"AboveCeilingClamps", 20001, "flt ", 4, {0x00, 0x40, 0x9c, 0x46}},
                    EncodeCase{"HugeClamps",
                               std::numeric_limits<std::int64_t>::max(),
                               "flt ",
                               4,
                               {0x00, 0x40, 0x9c, 0x46}},
                    EncodeCase{"SizeTwoGivesTheLowBytes", 1200, "flt ", 2, {0x00, 0x00}},
                    EncodeCase{"SizeZeroGivesNothing", 1200, "flt ", 0, {}},
                    EncodeCase{
                        "SizeEightGivesFourBytes", 1200, "flt ", 8, {0x00, 0x00, 0x96, 0x44}},
                    EncodeCase{"FloPrefixIsFloat", 1200, "flo2", 4, {0x00, 0x00, 0x96, 0x44}}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

// Anything that is not a float type gets exactly two big-endian bytes of rpm x 4, whatever the
// key's size, with rpm clamped to what 14 integer bits can hold.
INSTANTIATE_TEST_SUITE_P(
    NonFloat, EncodeRPM,
    testing::Values(EncodeCase{"Fpe2_1299", 1299, "fpe2", 2, {0x14, 0x4c}},
                    EncodeCase{"Fpe2_6199", 6199, "fpe2", 2, {0x60, 0xdc}},
                    EncodeCase{"Fpe2Largest", 16383, "fpe2", 2, {0xff, 0xfc}},
                    EncodeCase{"Fpe2AboveLargestClamps", 20000, "fpe2", 2, {0xff, 0xfc}},
                    EncodeCase{"Fpe2NegativeClamps", -5, "fpe2", 2, {0x00, 0x00}},
                    EncodeCase{"Fpe2IgnoresALargerSize", 1299, "fpe2", 4, {0x14, 0x4c}},
                    EncodeCase{"Fpe2IgnoresSizeZero", 1299, "fpe2", 0, {0x14, 0x4c}},
                    EncodeCase{"EmptyTypeIsFpe2", 1200, "", 4, {0x12, 0xc0}},
                    EncodeCase{"FltLaterInTheTypeIsFpe2", 1200, "xflt", 4, {0x12, 0xc0}}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

// What encoding writes, decoding reads back, over the whole range each coding holds.
TEST(SpeedCodec, EncodedSpeedsDecodeToThemselves) {
    // Every whole speed up to and including the ceiling is tried; a float holds whole numbers of
    // this size exactly, so nothing is lost to rounding.
    for (std::int64_t rpm = 0; rpm <= maxFanRPM; ++rpm) {
        const ByteBuffer asFloat = encodeRPM(rpm, "flt ", 4);
        // ASSERT ends the test at the first mismatch instead of repeating it for thousands of
        // speeds.
        ASSERT_EQ(decodeRPM(asFloat.bytes(), "flt "), rpm);
        // 16383 is 0xffff >> 2, the most that two bytes can hold; 16384 would be clamped and read
        // back as 16383.
        if (rpm <= 16383) {
            const ByteBuffer asFpe2 = encodeRPM(rpm, "fpe2", 2);
            // Encoding leaves the two fraction bits zero, so the shift drops nothing: 1299 x 4 =
            // 5196, or 14 4c, and 5196 >> 2 = 1299.
            ASSERT_EQ(decodeRPM(asFpe2.bytes(), "fpe2"), rpm);
        }
    }
}

} // namespace
} // namespace aeridon
