#include "oracle.h"

#include "support/bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace aeridon::fuzz::oracle {
namespace {

// No fan turns faster; and the largest whole speed that 14.2 fixed point holds in 16 bits.
constexpr std::int64_t fastestFan = 20000;
constexpr std::int64_t fpe2Fastest = 16383;

bool isFanKey(std::string_view key, std::string_view lower, std::string_view upper) {
    if (key.size() != 4 || key[0] != 'F' || key[1] < '0' || key[1] > '9') {
        return false;
    }
    const std::string_view suffix = key.substr(2);
    return suffix == lower || suffix == upper;
}

} // namespace

bool acceptsPercent(const char* text) {
    if (text[0] == '\0' || std::strchr(" \t\n\v\f\r", text[0]) != nullptr) {
        return false;
    }
    char* end = nullptr;
    std::strtod(text, &end);
    return end != text && *end == '\0';
}

double fraction(double percent) {
    if (percent > 100) {
        return 1;
    }
    return percent >= 0 ? percent / 100 : 0;
}

std::int64_t target(std::int64_t minimum, std::int64_t maximum, double fraction) {
    return minimum + static_cast<std::int64_t>(std::trunc(fraction * double(maximum - minimum)));
}

bool isFloatType(std::string_view type) {
    return type.substr(0, 3) == "flt" || type.substr(0, 3) == "flo";
}

std::optional<std::int64_t> decodeSpeed(std::span<const std::uint8_t> bytes,
                                        std::string_view type) {
    if (isFloatType(type) && bytes.size() >= 4) {
        const double value = test::floatFrom(bytes);
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
        // Half away from zero: 2.5 gives 3.
        const double rounded = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
        if (rounded < 0 || rounded > static_cast<double>(fastestFan)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(rounded);
    }
    if (type != "fpe2" || bytes.size() < 2) {
        return std::nullopt;
    }
    return (std::int64_t{bytes[0]} * 256 + bytes[1]) / 4;
}

std::vector<std::uint8_t> encodeSpeed(std::int64_t rpm, std::string_view type, std::uint32_t size) {
    if (isFloatType(type)) {
        const test::Bytes single =
            test::floatBytes(static_cast<float>(std::clamp(rpm, std::int64_t{0}, fastestFan)));
        return {single.begin(), single.begin() + std::min<std::uint32_t>(size, 4)};
    }
    return test::fpe2Bytes(static_cast<double>(std::clamp(rpm, std::int64_t{0}, fpe2Fastest)));
}

bool needsUnlock(const std::optional<std::string>& model) {
    std::string m = model ? model->substr(0, model->find('\0')) : "unknown";
    for (char& c : m) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    const auto has = [&m](std::string_view part) { return m.find(part) != std::string::npos; };
    const auto begins = [&m](std::string_view part) { return m.rfind(part, 0) == 0; };
    if (begins("mac16,") || has("mac15,13") || has("mac15,14")) {
        return false;
    }
    if (begins("mac14,")) {
        return true;
    }
    return begins("mac15,") && !has("mac15,3");
}

std::string keyName(std::uint32_t code) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        name += static_cast<char>((code >> shift) & 0xFF);
    }
    return name;
}

std::uint16_t forceMask(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

bool isForced(std::uint16_t mask, int fan) {
    return fan >= 0 && fan < 16 && ((mask >> fan) & 1U) != 0;
}

bool isFanModeKey(std::string_view key) {
    return isFanKey(key, "md", "Md");
}

bool isFanTargetKey(std::string_view key) {
    return isFanKey(key, "tg", "Tg");
}

int fanOf(std::string_view key) {
    return key[1] - '0';
}

std::string fanKey(int fan, std::string_view suffix) {
    // Appended, not "F" + std::to_string(...), which draws a false -Wrestrict from GCC 12.
    std::string name = "F";
    name += std::to_string(fan);
    name += suffix;
    return name;
}

} // namespace aeridon::fuzz::oracle
