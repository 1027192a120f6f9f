#include "fans/speed_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace aeridon {
namespace {

// Bytes of a float value.
constexpr std::size_t floatBytes = 4;
// The unsigned 14.2 fixed-point type of older Intel Macs.
constexpr std::string_view fixedPointType = "fpe2";
// fpe2 keeps two fraction bits below the whole RPM in 16 bits, so 16383 is its largest speed.
constexpr int fpe2FractionBits = 2;
constexpr std::int64_t fpe2MaxRPM = 0xFFFF >> fpe2FractionBits;

std::optional<std::int64_t> decodeFloat(std::span<const std::uint8_t> bytes) {
    const std::uint32_t pattern = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                  std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    float value = 0;
    std::memcpy(&value, &pattern, sizeof value);
    // std::round rounds halfway cases away from zero.
    const double rounded = std::round(static_cast<double>(value));
    if (!std::isfinite(rounded) || rounded < 0 || rounded > static_cast<double>(maxFanRPM)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(rounded);
}

} // namespace

bool isFloatType(std::string_view type) {
    return type.starts_with("flt") || type.starts_with("flo");
}

bool isTargetCoding(std::string_view type) {
    return isFloatType(type) || type == fixedPointType;
}

std::optional<std::int64_t> decodeRPM(std::span<const std::uint8_t> bytes, std::string_view type) {
    if (isFloatType(type) && bytes.size() >= floatBytes) {
        return decodeFloat(bytes);
    }
    // Any other coding would be a guess: float limits read as fpe2 look like a small, valid
    // range, and the fan would be driven at a few RPM.
    if (type != fixedPointType || bytes.size() < 2) {
        return std::nullopt;
    }
    const unsigned raw = unsigned{bytes[0]} << 8 | bytes[1];
    return std::int64_t{raw >> fpe2FractionBits};
}

std::optional<std::int64_t> decodeMinimumRPM(std::span<const std::uint8_t> bytes,
                                             std::string_view type) {
    const std::optional<std::int64_t> whole = decodeRPM(bytes, type);
    const unsigned fraction = (1U << fpe2FractionBits) - 1;
    if (whole && type == fixedPointType && (bytes[1] & fraction) != 0) {
        return *whole + 1;
    }
    return whole;
}

std::int64_t mostHeldRPM(std::string_view type) {
    return isFloatType(type) ? maxFanRPM : fpe2MaxRPM;
}

ByteBuffer encodeRPM(std::int64_t rpm, std::string_view type, std::uint32_t size) {
    if (isFloatType(type)) {
        const auto value = static_cast<float>(std::clamp<std::int64_t>(rpm, 0, maxFanRPM));
        std::uint32_t pattern = 0;
        std::memcpy(&pattern, &value, sizeof pattern);
        const std::uint8_t little[floatBytes] = {
            static_cast<std::uint8_t>(pattern), static_cast<std::uint8_t>(pattern >> 8),
            static_cast<std::uint8_t>(pattern >> 16), static_cast<std::uint8_t>(pattern >> 24)};
        return ByteBuffer(std::span(little, std::min<std::size_t>(size, floatBytes)));
    }
    const auto raw =
        static_cast<unsigned>(std::clamp<std::int64_t>(rpm, 0, fpe2MaxRPM) << fpe2FractionBits);
    return ByteBuffer{static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw)};
}

} // namespace aeridon
