// The rules that the fuzz targets judge the tool by, written again from the rules themselves
// and not taken from fans/ or cli/, so that a fault there cannot hide behind the same fault in
// its judge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::fuzz::oracle {

// Whether the percentage text is a number by the command line's rule: not empty, no leading
// white space, and strtod (C locale) consumes all of it.
bool acceptsPercent(const char* text);

// The fraction of a fan's range that `percent` asks for: 1 above 100, percent / 100 from 0 up,
// 0 below 0 and for not-a-number.
double fraction(double percent);

// minimum + trunc(fraction x (maximum - minimum)).
std::int64_t target(std::int64_t minimum, std::int64_t maximum, double fraction);

// A type whose values are IEEE singles: it begins with "flt" or "flo".
bool isFloatType(std::string_view type);

// The whole RPM (0 to 20000) that `bytes` hold under `type`: a float type with 4 bytes or more
// reads a little-endian single rounded half away from zero; the type "fpe2" with 2 bytes or more
// reads the first two as big-endian 14.2 fixed point. Absent under any other type (the empty one
// and a float type with fewer than 4 bytes included), and when not finite or out of range.
std::optional<std::int64_t> decodeSpeed(std::span<const std::uint8_t> bytes, std::string_view type);

// The bytes that a target of `rpm` is written as into a key of `type` whose reported size is
// `size`: under a float type the first min(size, 4) bytes of the little-endian single of `rpm`
// clamped to 0-20000; under any other type the two bytes of big-endian unsigned 14.2 fixed
// point of `rpm` clamped to 0-16383, whatever the size.
std::vector<std::uint8_t> encodeSpeed(std::int64_t rpm, std::string_view type, std::uint32_t size);

// Whether the model text ("hw.model", absent when unreadable) asks for the Ftst unlock.
bool needsUnlock(const std::optional<std::string>& model);

// A four-character key name from its code as the parameter block carries it (first character
// in the most significant byte).
std::string keyName(std::uint32_t code);

// "F", the fan's index in decimal, then `suffix`.
std::string fanKey(int fan, std::string_view suffix);

// The force bits of Intel Macs before the T2, whose fans have no mode key: a 16-bit mask, its
// first two bytes big-endian, in which bit n forces fan n to run at its target. The name ends in
// a space.
inline constexpr std::string_view forceBitsKey = "FS! ";

// The mask that a value of the force bits holds: its first two bytes, big-endian; `bytes` has
// two at least.
std::uint16_t forceMask(std::span<const std::uint8_t> bytes);

// Whether fan `fan`'s bit is set in `mask`.
bool isForced(std::uint16_t mask, int fan);

// Fan keys that a command may write: "F<digit>" then "md", "Md", "tg" or "Tg".
bool isFanModeKey(std::string_view key);
bool isFanTargetKey(std::string_view key);
// The digit of a fan key.
int fanOf(std::string_view key);

} // namespace aeridon::fuzz::oracle
