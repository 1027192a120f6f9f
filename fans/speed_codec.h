// The coding of fan speeds in SMC values. Two codings are known: the 32-bit float ("flt ",
// little-endian) of Apple Silicon and newer Intel Macs, and the unsigned 14.2 fixed-point
// "fpe2" (big-endian) of older Intel Macs. Speeds are read and targets written in those two
// codings alone.
#pragma once

#include "smc/byte_buffer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace aeridon {

// No fan turns faster; decoded speeds above it are not believed, targets above it are cut.
inline constexpr std::int64_t maxFanRPM = 20000;

// True for the float types: a type that begins with "flt" or "flo".
bool isFloatType(std::string_view type);

// True for the types a target can be written in: a float type or "fpe2". A target key of any
// other coding ("ui16", "ui32", "sp78") would be given a speed it does not mean (a "ui16" four
// times the speed asked for), so its fan cannot be controlled.
bool isTargetCoding(std::string_view type);

// The whole RPM that `bytes` hold under `type`, from 0 to 20000. A float type with at least 4
// bytes reads the first 4 as a float rounded half away from zero; the type "fpe2" reads the
// first 2 as 14.2 fixed point. Absent for any other type (the empty one included), and when the
// value is too short, not finite, or out of range.
std::optional<std::int64_t> decodeRPM(std::span<const std::uint8_t> bytes, std::string_view type);

// A fan's minimum as decodeRPM reads it, but for an fpe2 value with a fraction, which rounds up:
// a target held to the minimum is then never below the fan's own.
std::optional<std::int64_t> decodeMinimumRPM(std::span<const std::uint8_t> bytes,
                                             std::string_view type);

// The most RPM a target key of `type` (isTargetCoding) holds: 16383 in fpe2, whose 14 whole bits
// end there; maxFanRPM in a float.
std::int64_t mostHeldRPM(std::string_view type);

// The bytes to write for `rpm` into a key of `type` (isTargetCoding) and reported `size`. A float
// type gives the first min(size, 4) bytes of the float of `rpm` clamped to 0-20000; "fpe2" the two
// bytes of `rpm` clamped to 0-16383. Never fails.
ByteBuffer encodeRPM(std::int64_t rpm, std::string_view type, std::uint32_t size);

} // namespace aeridon
