// The 80-byte parameter block as the AppleSMC driver sees it, described here on the device's
// side from the driver's documented layout. The tool describes the same block for itself; the
// two descriptions are kept apart on purpose, so that a wrong offset on either side shows up as
// a request the other side does not understand.
//
//   offset  size  field
//        0     4  key        the key's four characters packed, first one most significant
//       28     4  dataSize   the key's value size: asked for by reads and writes, told by key info
//       32     4  dataType   key-information reply: the type's four characters, packed alike
//       40     1  result     reply: 0 success, anything else a refusal
//       42     1  command    request: what is asked (see WireCommand)
//       44     4  index      key-by-index request: the position of the key asked for, from 0
//       48    32  bytes      write request and read reply: the value
// Every other byte is zero or unused. Multi-byte integers are little-endian. The key-by-index
// reply names the key at that position in the key field, packed like any key code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace aeridon::sim {

inline constexpr std::size_t wireBlockSize = 80;
// The user-client method that exchanges one block.
inline constexpr std::uint32_t wireExchangeSelector = 2;
// Bytes of value that one block carries.
inline constexpr std::size_t wireValueBytes = 32;

namespace wire_offset {
inline constexpr std::size_t key = 0;
inline constexpr std::size_t dataSize = 28;
inline constexpr std::size_t dataType = 32;
inline constexpr std::size_t result = 40;
inline constexpr std::size_t command = 42;
inline constexpr std::size_t index = 44;
inline constexpr std::size_t value = 48;
} // namespace wire_offset

// The request's command byte.
enum class WireCommand : std::uint8_t {
    read = 5,
    write = 6,
    keyAtIndex = 8,
    keyInfo = 9,
};

class WireBlock {
  public:
    // All 80 bytes zero.
    WireBlock() = default;
    // The first 80 bytes of `bytes`, zero beyond a shorter span.
    explicit WireBlock(std::span<const std::uint8_t> bytes);

    std::uint32_t key() const { return word(wire_offset::key); }
    std::uint32_t dataSize() const { return word(wire_offset::dataSize); }
    std::uint32_t dataType() const { return word(wire_offset::dataType); }
    std::uint8_t result() const { return bytes_[wire_offset::result]; }
    std::uint8_t command() const { return bytes_[wire_offset::command]; }
    std::uint32_t index() const { return word(wire_offset::index); }
    // The 32 value bytes.
    std::span<const std::uint8_t, wireValueBytes> value() const {
        return std::span<const std::uint8_t, wireValueBytes>(bytes_.data() + wire_offset::value,
                                                             wireValueBytes);
    }

    void setKey(std::uint32_t code) { setWord(wire_offset::key, code); }
    void setDataSize(std::uint32_t size) { setWord(wire_offset::dataSize, size); }
    void setDataType(std::uint32_t code) { setWord(wire_offset::dataType, code); }
    void setResult(std::uint8_t result) { bytes_[wire_offset::result] = result; }
    void setCommand(WireCommand command) {
        bytes_[wire_offset::command] = static_cast<std::uint8_t>(command);
    }
    void setIndex(std::uint32_t index) { setWord(wire_offset::index, index); }
    // Copies the first min(n, 32) bytes of `value` to the start of the value area.
    void setValue(std::span<const std::uint8_t> value);

    const std::array<std::uint8_t, wireBlockSize>& bytes() const { return bytes_; }

  private:
    std::uint32_t word(std::size_t offset) const;
    void setWord(std::size_t offset, std::uint32_t value);

    std::array<std::uint8_t, wireBlockSize> bytes_{};
};

// The code of a four-character key or type name: one byte per character, the first in the most
// significant byte ("Ftst" is 0x46747374). Machine files hold printable ASCII names only.
std::uint32_t packName(std::string_view name);

// The four characters of `code`, most significant byte first, each byte as one character.
std::string unpackName(std::uint32_t code);

} // namespace aeridon::sim
