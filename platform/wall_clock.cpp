#include "platform/wall_clock.h"

#include <cstdio>

namespace aeridon::platform {
namespace {

constexpr std::int64_t microsecondsPerSecond = 1'000'000;
constexpr std::int64_t secondsPerDay = 86'400;

struct CivilDate {
    std::int64_t year;
    unsigned month; // 1-12
    unsigned day;   // 1-31
};

// The day of the proleptic Gregorian calendar that is `days` after 1970-01-01; worked out here
// rather than by the C library so that no time zone database or locale can change it.
CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return {year, month, day};
}

// Floor division, for times before 1970 as well.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

} // namespace

std::string timestampText(const WallTime& time) {
    const std::int64_t localMicroseconds =
        time.unixMicroseconds + std::int64_t{time.utcOffsetSeconds} * microsecondsPerSecond;
    const std::int64_t seconds = floorDivide(localMicroseconds, microsecondsPerSecond);
    const std::int64_t milliseconds = (localMicroseconds - seconds * microsecondsPerSecond) / 1000;
    const std::int64_t days = floorDivide(seconds, secondsPerDay);
    const std::int64_t secondOfDay = seconds - days * secondsPerDay;
    const CivilDate date = civilFromDays(days);
    const std::int32_t offset = time.utcOffsetSeconds;
    const std::int32_t offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char text[96]; // room for any value of each field, so that nothing is cut
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lld%c%02d:%02d",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(secondOfDay / 3600),
                  static_cast<long long>(secondOfDay / 60 % 60),
                  static_cast<long long>(secondOfDay % 60), static_cast<long long>(milliseconds),
                  offset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

} // namespace aeridon::platform
