// Byte helpers that every test and fuzzer shares: SMC values as hex text, and the codings of a
// speed written out from their definitions (not taken from the tool's codec).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace aeridon::test {

using Bytes = std::vector<std::uint8_t>;

// The bytes as lowercase hex pairs separated by single spaces: "00 00 96 44".
std::string hexBytes(std::span<const std::uint8_t> bytes);

// The four bytes of an IEEE single in the SMC's little-endian order: 1200 gives 00 00 96 44.
Bytes floatBytes(float value);

// The float in the first four bytes of `bytes`, little-endian.
float floatFrom(std::span<const std::uint8_t> bytes);

// The two bytes of unsigned 14.2 fixed point, big-endian: 1200 RPM gives 12 c0.
Bytes fpe2Bytes(double rpm);

} // namespace aeridon::test
