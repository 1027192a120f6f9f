// SMC values decoded for a person to read, in the types the SMC uses for fans and temperatures.
// Apart from the fan speed codec, whose rules drive what set-percent writes: this one only shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {

// The number that `bytes` hold under `type`: "flt " (little-endian single), "fpe2" (unsigned
// big-endian, 2 fraction bits), "sp78" (signed big-endian, 8 fraction bits), "ioft" (signed
// little-endian, 8 bytes, 16 fraction bits), "ui8 ", "ui16", "ui32" (unsigned big-endian) and
// "flag" (byte 0). Absent for any other type, a value too short for its type, and a float that is
// not finite.
std::optional<double> decodeDisplayValue(std::span<const std::uint8_t> bytes,
                                         std::string_view type);

// The bytes in hex, two lower-case digits each, separated by spaces ("00 00 96 44"), as machine
// files spell values.
std::string hexText(std::span<const std::uint8_t> bytes);

} // namespace aeridon
