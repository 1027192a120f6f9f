#include "fans/display_value.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace aeridon {
namespace {

// The unsigned big-endian number in the first `count` bytes.
std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t count) {
    // `count` must not exceed the span, nor 4, past which the first bytes are shifted out. 12 34
    // gives 0x1234.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// Bytes each type needs, and the fraction bits of the fixed-point ones.
struct Coding {
    std::string_view type;
    std::size_t bytes;
};
constexpr Coding codings[] = {{"flt ", 4}, {"fpe2", 2}, {"sp78", 2}, {"ioft", 8},
                              {"ui8 ", 1}, {"ui16", 2}, {"ui32", 4}, {"flag", 1}};
constexpr double fpe2Scale = 4;     // 2 fraction bits
constexpr double sp78Scale = 256;   // 8 fraction bits
constexpr double ioftScale = 65536; // 16 fraction bits

// "ioft" is signed 48.16 fixed point, little-endian, as the SMC's documentation describes it. The
// one value seen from a Mac (an M5 Pro's GPU at 23 °C) fits that reading; none has been checked
// against a known temperature yet.
double ioftValue(std::span<const std::uint8_t> bytes) {
    std::uint64_t pattern = 0;
    for (std::size_t i = 8; i-- > 0;) {
        pattern = pattern << 8 | bytes[i];
    }
    return static_cast<double>(static_cast<std::int64_t>(pattern)) / ioftScale;
}

} // namespace

std::optional<double> decodeDisplayValue(std::span<const std::uint8_t> bytes,
                                         std::string_view type) {
    for (const Coding& coding : codings) {
        if (coding.type != type) {
            continue;
        }
        if (bytes.size() < coding.bytes) {
            return std::nullopt;
        }
        if (type == "flt ") {
            const std::uint32_t pattern = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                          std::uint32_t{bytes[2]} << 16 |
                                          std::uint32_t{bytes[3]} << 24;
            float value = 0;
            std::memcpy(&value, &pattern, sizeof value);
            return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
        }
        if (type == "fpe2") {
            return bigEndian(bytes, 2) / fpe2Scale;
        }
        if (type == "sp78") {
            return static_cast<std::int16_t>(bigEndian(bytes, 2)) / sp78Scale;
        }
        if (type == "ioft") {
            return ioftValue(bytes);
        }
        return bigEndian(bytes, coding.bytes);
    }
    return std::nullopt;
}

std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += text.empty() ? "" : " ";
        text += digits;
    }
    return text;
}

} // namespace aeridon
