/*
 * Codes values by shifting bits rather than copying memory, so the byte order is the same on any
 * host.
 */
#include "support/bytes.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace aeridon::test {

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        if (!text.empty()) {
            text += ' ';
        }
        text += pair;
    }
    return text;
}

Bytes floatBytes(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

float floatFrom(std::span<const std::uint8_t> bytes) {
    // Indices 0 to 3 are read without a check, so the span must hold at least four bytes.
    return std::bit_cast<float>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
}

Bytes fpe2Bytes(double rpm) {
    // Counts quarters of an RPM, rounded to the nearest: 1000.1 gives 4000. Only 16 bits are kept,
    // so 16384 RPM would wrap to 00 00.
    const auto raw = static_cast<unsigned>(std::lround(rpm * 4));
    return {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw)};
}

} // namespace aeridon::test
