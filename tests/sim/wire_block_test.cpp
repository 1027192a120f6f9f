// The simulator's own description of the 80-byte parameter block, checked against raw bytes:
// it is the only place where the simulated driver learns where a field lies.
#include "sim/wire_block.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>

namespace aeridon {
namespace {

// `count` bytes counting up from `first`.
test::Bytes counting(std::size_t count, std::uint8_t first) {
    test::Bytes bytes(count);
    // The counter is a uint8_t, so it would wrap to 0 after 0xff. The calls here stay below that:
    // 32 bytes from 0xa0 end at 0xbf, and 100 bytes from 1 end at 100.
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(SimWireBlock, SizesAndCommandsAreTheDrivers) {
    // The sizes are pinned as literals because the byte sweep below takes its loop bound and value
    // length from these same constants and would follow a wrong one.
    EXPECT_EQ(sim::wireBlockSize, 80u);
    EXPECT_EQ(sim::wireValueBytes, 32u);
    EXPECT_EQ(static_cast<int>(sim::WireCommand::read), 5);
    EXPECT_EQ(static_cast<int>(sim::WireCommand::write), 6);
    EXPECT_EQ(static_cast<int>(sim::WireCommand::keyAtIndex), 8);
    EXPECT_EQ(static_cast<int>(sim::WireCommand::keyInfo), 9);
}

TEST(SimWireBlock, SettersWriteTheFieldsAtTheirOffsets) {
    sim::WireBlock block;
    block.setKey(sim::packName("Ftst"));
    // Four different bytes, so a swapped order shows: 0x04030201 must lie in the block as 01 02 03
    // 04.
    block.setDataSize(0x04030201);
    block.setDataType(sim::packName("flt "));
    block.setResult(0x86);
    block.setCommand(sim::WireCommand::write);
    block.setIndex(0x0d0c0b0a);
    block.setValue(counting(32, 0xa0));

    test::Bytes expected(80, 0);
    const auto place = [&expected](std::size_t offset, const test::Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
    };
    place(0, {0x74, 0x73, 0x74, 0x46});  // "Ftst", little-endian
    place(28, {0x01, 0x02, 0x03, 0x04}); // dataSize
    place(32, {0x20, 0x74, 0x6c, 0x66}); // "flt ", little-endian
    place(40, {0x86});                   // result
    place(42, {0x06});                   // command
    place(44, {0x0a, 0x0b, 0x0c, 0x0d}); // index
    place(48, counting(32, 0xa0));       // value
    // The whole block is compared, so a field written at a wrong offset also shows as a nonzero
    // byte in a gap such as 4 to 27.
    EXPECT_EQ(test::hexBytes(block.bytes()), test::hexBytes(expected));
}

TEST(SimWireBlock, GettersReadTheFieldsAtTheirOffsets) {
    test::Bytes raw(80, 0);
    const auto place = [&raw](std::size_t offset, const test::Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), raw.begin() + offset);
    };
    place(0, {0x74, 0x73, 0x74, 0x46});
    place(28, {0x01, 0x02, 0x03, 0x04});
    place(32, {0x20, 0x38, 0x69, 0x75});
    place(40, {0x84});
    place(42, {0x09});
    // The last byte, 0x80, is the most significant and sets bit 31, so the index must read as
    // unsigned 0x800007d2.
    place(44, {0xd2, 0x07, 0x00, 0x80});
    place(48, counting(32, 0x40));

    // The block comes from raw bytes and no setter, so an offset that a setter and its getter both
    // had wrong would still fail here.
    const sim::WireBlock block(raw);

    EXPECT_EQ(block.key(), 0x46747374u);
    EXPECT_EQ(sim::unpackName(block.key()), "Ftst");
    EXPECT_EQ(block.dataSize(), 0x04030201u);
    EXPECT_EQ(sim::unpackName(block.dataType()), "ui8 ");
    EXPECT_EQ(block.result(), 0x84);
    EXPECT_EQ(block.command(), 9);
    EXPECT_EQ(block.index(), 0x800007d2u);
    EXPECT_EQ(test::hexBytes(block.value()), test::hexBytes(counting(32, 0x40)));
}

// Each byte of the block belongs to at most one field, and a field's bytes are little-endian:
// a single byte set anywhere shows in exactly the field that covers it, at its weight there.
TEST(SimWireBlock, EveryByteBelongsToItsFieldOnly) {
    struct Field {
        const char* name;
        std::size_t offset;
        std::size_t size;
        // Each getter's result is widened to 64 bits, so one table can hold fields of one and four
        // bytes. The 32-byte value does not fit and is checked apart, after the loop over the
        // fields.
        std::uint64_t (*read)(const sim::WireBlock&);
    };
    const Field fields[] = {
        {"key", 0, 4, [](const sim::WireBlock& b) -> std::uint64_t { return b.key(); }},
        {"dataSize", 28, 4, [](const sim::WireBlock& b) -> std::uint64_t { return b.dataSize(); }},
        {"dataType", 32, 4, [](const sim::WireBlock& b) -> std::uint64_t { return b.dataType(); }},
        {"result", 40, 1, [](const sim::WireBlock& b) -> std::uint64_t { return b.result(); }},
        {"command", 42, 1, [](const sim::WireBlock& b) -> std::uint64_t { return b.command(); }},
        {"index", 44, 4, [](const sim::WireBlock& b) -> std::uint64_t { return b.index(); }},
    };
    for (std::size_t offset = 0; offset < sim::wireBlockSize; ++offset) {
        SCOPED_TRACE("byte " + std::to_string(offset));
        test::Bytes raw(sim::wireBlockSize, 0);
        raw[offset] = 0xff;
        const sim::WireBlock block(raw);
        for (const Field& field : fields) {
            const bool inField = offset >= field.offset && offset < field.offset + field.size;
            // For byte 30, dataSize starts at 28, so the shift is 16 and the getter must give
            // 0x00ff0000. The subtraction runs only inside the field; before its start the
            // unsigned difference would wrap.
            const std::uint64_t weight =
                inField ? std::uint64_t{0xff} << (8 * (offset - field.offset)) : 0;
            EXPECT_EQ(field.read(block), weight) << field.name;
        }
        // No upper bound is needed, since the loop ends at 80 and the value area runs from 48 to
        // 79. Byte 50 is value byte 2.
        const bool inValue = offset >= 48;
        test::Bytes value(sim::wireValueBytes, 0);
        if (inValue) {
            value[offset - 48] = 0xff;
        }
        EXPECT_EQ(test::hexBytes(block.value()), test::hexBytes(value));
    }
}

TEST(SimWireBlock, TakesTheFirst80BytesOfWhatItIsGiven) {
    const sim::WireBlock shorter(test::Bytes{0x74, 0x73, 0x74, 0x46});
    test::Bytes expected(80, 0);
    // The temporary lives until the end of this statement, so its iterator stays valid for the
    // copy.
    std::copy_n(test::Bytes{0x74, 0x73, 0x74, 0x46}.begin(), 4, expected.begin());
    EXPECT_EQ(test::hexBytes(shorter.bytes()), test::hexBytes(expected));

    const sim::WireBlock longer(counting(100, 1));
    EXPECT_EQ(test::hexBytes(longer.bytes()), test::hexBytes(counting(80, 1)));

    EXPECT_EQ(test::hexBytes(sim::WireBlock().bytes()), test::hexBytes(test::Bytes(80, 0)));
}

// The driver writes only what it answers: a value goes to the start of the value area, at most
// 32 bytes of it, and everything else stays as it was.
TEST(SimWireBlock, SetValueCutsAt32BytesAndKeepsTheRest) {
    // The fill is nonzero so that a setter which cleared the area before copying would show.
    sim::WireBlock block(test::Bytes(80, 0x5a));

    // Uncut, 40 bytes from offset 48 would reach 88, past the block's end at 80; the bytes 33 to
    // 40 must be dropped.
    block.setValue(counting(40, 1));
    test::Bytes expected(80, 0x5a);
    std::copy_n(counting(32, 1).begin(), 32, expected.begin() + 48);
    EXPECT_EQ(test::hexBytes(block.bytes()), test::hexBytes(expected));

    // The same block is used again, so bytes 50 to 79 must still hold 3 to 32 from the longer
    // value.
    block.setValue(test::Bytes{0xee, 0xef});
    expected[48] = 0xee;
    expected[49] = 0xef;
    EXPECT_EQ(test::hexBytes(block.bytes()), test::hexBytes(expected));

    block.setValue({});
    EXPECT_EQ(test::hexBytes(block.bytes()), test::hexBytes(expected));
}

TEST(SimWireBlock, NamesPackWithTheFirstCharacterMostSignificant) {
    struct Case {
        const char* name;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"Ftst", 0x46747374}, {"F0Ac", 0x46304163}, {"flt ", 0x666c7420},
        {"ui8 ", 0x75693820}, {"ch8*", 0x6368382a}, {"#KEY", 0x234b4559},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::packName(c.name), c.code);
        EXPECT_EQ(sim::unpackName(c.code), c.name);
    }
    // Every byte becomes one character, whatever it is.
    EXPECT_EQ(sim::unpackName(0x4680ff00), std::string("F\x80\xff\0", 4));
    // The explicit length 4 keeps the final zero byte, where a plain C string would end. Bytes
    // from 0x80 up must be packed as unsigned: a sign-extended 0xff would spill ones into the
    // characters above it.
    EXPECT_EQ(sim::packName(std::string("F\x80\xff\0", 4)), 0x4680ff00u);
}

} // namespace
} // namespace aeridon
