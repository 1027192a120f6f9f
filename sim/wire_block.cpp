/*
 * Packs and unpacks the block's fields byte by byte with shifts, so the layout does not depend on
 * the host's byte order. Names pack first character highest while words are stored lowest byte
 * first, so "Ftst" lies in the block as "tstF".
 */
#include "sim/wire_block.h"

#include <algorithm>

namespace aeridon::sim {

WireBlock::WireBlock(std::span<const std::uint8_t> bytes) {
    std::copy_n(bytes.begin(), std::min(bytes.size(), wireBlockSize), bytes_.begin());
}

// A value shorter than the area leaves the bytes after it as they were.
void WireBlock::setValue(std::span<const std::uint8_t> value) {
    std::copy_n(value.begin(), std::min(value.size(), wireValueBytes),
                bytes_.begin() + wire_offset::value);
}

std::uint32_t WireBlock::word(std::size_t offset) const {
    return std::uint32_t{bytes_[offset]} | std::uint32_t{bytes_[offset + 1]} << 8 |
           std::uint32_t{bytes_[offset + 2]} << 16 | std::uint32_t{bytes_[offset + 3]} << 24;
}

void WireBlock::setWord(std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A short name is padded with zero bytes, "ab" giving 0x61620000; characters past the fourth are
// ignored.
std::uint32_t packName(std::string_view name) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        code = code << 8 | (i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0U);
    }
    return code;
}

std::string unpackName(std::uint32_t code) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        name += static_cast<char>(static_cast<std::uint8_t>(code >> shift));
    }
    return name;
}

} // namespace aeridon::sim
