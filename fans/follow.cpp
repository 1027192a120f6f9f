#include "fans/follow.h"

#include "fans/followed_fans.h"
#include "fans/sensors.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "platform/pause.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace aeridon {
namespace {

// Readings in a row that may fail before the sensor counts as lost: one failure is a busy SMC,
// three at the default interval are six seconds of flying blind.
constexpr int lostAfterFailedReadings = 3;

// A number to a tenth, without a trailing ".0": 72.5, 40.
std::string tenthsText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string_view shown = text;
    if (shown.ends_with(".0")) {
        shown.remove_suffix(2);
    }
    return std::string(shown == "-0" ? "0" : shown);
}

struct Reading {
    std::string key;
    double celsius = 0;
};

// Makes `hottest` the reading of `key` at `celsius` when that is hotter.
void keepHottest(std::optional<Reading>& hottest, const std::string& key, double celsius) {
    if (!hottest || celsius > hottest->celsius) {
        hottest = Reading{key, celsius};
    }
}

// A sensor the run steers by, and whether it is reading above the highest working value, which
// is said once until it reads in range again.
struct SensorInUse {
    TemperatureSensor sensor;
    bool overheated = false;
};

// The sensor's reading for the level, as it counts (countedCelsius): above the highest working
// value it counts as that value, and says so once until it reads in range again.
std::optional<double> readForLevel(SMC& smc, SensorInUse& inUse) {
    const std::optional<double> celsius = readCelsius(smc, inUse.sensor);
    const std::optional<double> counted = celsius ? countedCelsius(*celsius) : std::nullopt;
    if (!counted) {
        return std::nullopt;
    }
    const bool overheated = *celsius > highestCelsius;
    if (overheated && !inUse.overheated) {
        platform::printError({"follow: ", inUse.sensor.key, " reads ", tenthsText(*celsius),
                              " °C, counted as ", tenthsText(highestCelsius), " °C"});
    }
    inUse.overheated = overheated;
    return counted;
}

bool belongs(const TemperatureSensor& sensor, SensorSource source) {
    switch (source) {
    case SensorSource::cpu:
        return sensor.group == SensorGroup::cpu;
    case SensorSource::gpu:
        return sensor.group == SensorGroup::gpu;
    case SensorSource::hottest:
    case SensorSource::key:
        return true;
    }
    return false;
}

// The sensors of the choice that give a reading now, and the hottest of those readings. A sensor
// that is not there reads no temperature, and is not read again.
struct SensorsFound {
    std::vector<SensorInUse> sensors;
    std::optional<Reading> hottest;
};

SensorsFound findSensorsInUse(SMC& smc, const SensorChoice& choice) {
    std::vector<TemperatureSensor> candidates;
    if (choice.source == SensorSource::key) {
        if (std::optional<TemperatureSensor> sensor = findTemperatureSensor(smc, choice.key)) {
            candidates.push_back(std::move(*sensor));
        }
    } else {
        candidates = listTemperatureSensors(smc);
    }
    SensorsFound found;
    for (TemperatureSensor& sensor : candidates) {
        if (!belongs(sensor, choice.source)) {
            continue;
        }
        SensorInUse inUse{std::move(sensor)};
        if (const std::optional<double> celsius = readForLevel(smc, inUse)) {
            keepHottest(found.hottest, inUse.sensor.key, *celsius);
            found.sensors.push_back(std::move(inUse));
        }
    }
    return found;
}

// Says which sensors a group stands for on this Mac, and which of them reads hottest now: "cpu"
// may be the die's own maximum on one Mac and a core on another.
void announceSensors(const SensorChoice& choice, const SensorsFound& found) {
    if (choice.source == SensorSource::key) {
        return;
    }
    std::string_view label;
    for (const SensorInUse& inUse : found.sensors) {
        if (inUse.sensor.key == found.hottest->key) {
            label = inUse.sensor.label;
        }
    }
    const std::size_t count = found.sensors.size();
    platform::printError({"follow: ", choice.name(), ": ", std::to_string(count),
                          count == 1 ? " sensor" : " sensors", ", hottest now ", found.hottest->key,
                          label.empty() ? "" : " (", label, label.empty() ? "" : ")"});
}

// The hottest reading among `sensors`; absent when none can be read.
std::optional<Reading> readHottest(SMC& smc, std::vector<SensorInUse>& sensors) {
    std::optional<Reading> hottest;
    for (SensorInUse& inUse : sensors) {
        if (const std::optional<double> celsius = readForLevel(smc, inUse)) {
            keepHottest(hottest, inUse.sensor.key, *celsius);
        }
    }
    return hottest;
}

// Prints the level line when the level as shown, to a tenth, differs from `shown`, the last one
// printed: a level creeping by hundredths would otherwise print the same line again and again.
void announceLevel(const Reading& reading, double level, std::string& shown) {
    std::string percent = tenthsText(level);
    if (percent == shown) {
        return;
    }
    platform::printError({"follow: ", reading.key, " ", tenthsText(reading.celsius),
                          " °C, fans at ", percent, " %"});
    shown = std::move(percent);
}

// Prints that the fans belong to the system at this reading.
void announceSystem(const Reading& reading) {
    platform::printError({"follow: ", reading.key, " ", tenthsText(reading.celsius),
                          " °C, fans under automatic control"});
}

FollowEnd endOf(FansLost lost) {
    switch (lost) {
    case FansLost::interrupted:
        return FollowEnd::stopped;
    case FansLost::notHeld:
        return FollowEnd::lostFan;
    case FansLost::reclaimed:
        return FollowEnd::reclaimed;
    }
    return FollowEnd::lostFan;
}

// The loop, from the first reading to an end.
FollowEnd run(SMC& smc, const FollowSettings& settings, FollowedFans& fans, std::int64_t& endFan,
              FollowObserver* observer) {
    SensorsFound found = findSensorsInUse(smc, settings.sensor);
    std::optional<Reading> reading = found.hottest;
    if (smc.interrupted()) {
        return FollowEnd::stopped;
    }
    if (!reading) {
        return FollowEnd::noSensor;
    }
    announceSensors(settings.sensor, found);
    // Below --auto-below the fans belong to the system; at or above it they follow the curve,
    // until the reading falls below it by the hysteresis, so that a temperature hovering around
    // it does not hand them back and forth.
    const auto belowAutomatic = [&](double celsius, double margin) {
        return settings.autoBelow && celsius < *settings.autoBelow - margin;
    };
    double level = settings.curve.percentAt(reading->celsius);
    std::string shownLevel;
    bool onCurve = false;
    std::uint64_t takenAtUs = 0;
    // The record of this reading, once the fans are seen to.
    const auto report = [&]() {
        // Once a stop signal came, the reads would fail: the end says the rest.
        if (observer == nullptr || smc.interrupted()) {
            return;
        }
        IntervalRecord record;
        if (reading) {
            record.sensor = reading->key;
            record.celsius = reading->celsius;
        }
        if (onCurve) {
            record.level = level;
        }
        record.onCurve = onCurve;
        record.fans = fans.speeds();
        observer->interval(record);
    };
    const auto tell = [&](FollowEvent event) {
        if (observer != nullptr) {
            observer->event(event, std::nullopt);
        }
    };
    // Takes every fan at the curve's level for this reading. The end of the run when that was
    // interrupted or took no fan.
    const auto takeFans = [&]() -> std::optional<FollowEnd> {
        level = settings.curve.percentAt(reading->celsius);
        const bool anyTaken = fans.takeAll(level);
        if (smc.interrupted()) {
            return FollowEnd::stopped;
        }
        if (!anyTaken) {
            return FollowEnd::noFan;
        }
        onCurve = true;
        takenAtUs = platform::monotonicMicroseconds();
        shownLevel.clear();
        announceLevel(*reading, level, shownLevel);
        tell(FollowEvent::taken);
        return std::nullopt;
    };
    if (belowAutomatic(reading->celsius, 0)) {
        announceSystem(*reading);
    } else if (const std::optional<FollowEnd> end = takeFans()) {
        return *end;
    }
    report();
    int failedReadings = 0;
    for (;;) {
        platform::pause(settings.intervalUs);
        reading = readHottest(smc, found.sensors);
        if (smc.interrupted()) {
            return FollowEnd::stopped;
        }
        if (!reading && ++failedReadings >= lostAfterFailedReadings) {
            return FollowEnd::lostSensor;
        }
        if (reading) {
            failedReadings = 0;
        }
        if (!onCurve) {
            // While the fans belong to the system, an interval reads the sensors and nothing else.
            if (reading && !belowAutomatic(reading->celsius, 0)) {
                if (const std::optional<FollowEnd> end = takeFans()) {
                    return *end;
                }
            }
            report();
            continue;
        }
        if (reading && belowAutomatic(reading->celsius, settings.hysteresis) &&
            platform::monotonicMicroseconds() - takenAtUs >= settings.onCurveAtLeastUs) {
            // A give-back that cannot confirm every fan back leaves the run on the curve, the fans
            // not confirmed at the target it wrote, and is tried again at the next interval.
            if (fans.giveBack()) {
                onCurve = false;
                announceSystem(*reading);
                tell(FollowEvent::released);
            }
            report();
            continue;
        }
        if (reading) {
            level = nextLevel(settings.curve, level, reading->celsius, settings.hysteresis);
            announceLevel(*reading, level, shownLevel);
        }
        if (const std::optional<FansLost> lost = fans.keepManual(level, endFan)) {
            return endOf(*lost);
        }
        fans.writeChangedTargets(level);
        report();
    }
}

} // namespace

std::string SensorChoice::name() const {
    switch (source) {
    case SensorSource::key:
        return key;
    case SensorSource::cpu:
        return "cpu";
    case SensorSource::gpu:
        return "gpu";
    case SensorSource::hottest:
        return "hottest";
    }
    return key;
}

double nextLevel(const TemperatureCurve& curve, double level, double celsius, double hysteresis) {
    const double asked = curve.percentAt(celsius);
    if (asked > level) {
        return asked;
    }
    const double lowered = curve.percentAt(celsius + hysteresis);
    return lowered < level ? lowered : level;
}

FollowOutcome follow(SMC& smc, const FollowSettings& settings, FanWriteStrategy strategy,
                     std::optional<std::uint8_t> count, FollowObserver* observer) {
    FollowedFans fans(smc, strategy, settings.fans, count, observer);
    FollowOutcome outcome;
    outcome.end = run(smc, settings, fans, outcome.fan, observer);
    outcome.taken = fans.taken();
    return outcome;
}

} // namespace aeridon
