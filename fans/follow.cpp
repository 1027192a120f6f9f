#include "fans/follow.h"

#include "fans/fan_control.h"
#include "fans/fan_keys.h"
#include "fans/sensors.h"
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

struct Reading {
    std::string key;
    double celsius = 0;
};

// Makes `hottest` the reading of `sensor` at `celsius` when that is hotter.
void keepHottest(std::optional<Reading>& hottest, const TemperatureSensor& sensor, double celsius) {
    if (!hottest || celsius > hottest->celsius) {
        hottest = Reading{sensor.key, celsius};
    }
}

// The hottest reading among `sensors`; absent when none can be read.
std::optional<Reading> readHottest(SMC& smc, const std::vector<TemperatureSensor>& sensors) {
    std::optional<Reading> hottest;
    for (const TemperatureSensor& sensor : sensors) {
        if (const std::optional<double> celsius = readTemperature(smc, sensor)) {
            keepHottest(hottest, sensor, *celsius);
        }
    }
    return hottest;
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
// that is not there reads out of range, and is not read again.
struct SensorsInUse {
    std::vector<TemperatureSensor> sensors;
    std::optional<Reading> hottest;
};

SensorsInUse findSensorsInUse(SMC& smc, const SensorChoice& choice) {
    std::vector<TemperatureSensor> candidates;
    if (choice.source == SensorSource::key) {
        if (std::optional<TemperatureSensor> sensor = findTemperatureSensor(smc, choice.key)) {
            candidates.push_back(std::move(*sensor));
        }
    } else {
        candidates = listTemperatureSensors(smc);
    }
    SensorsInUse found;
    for (TemperatureSensor& sensor : candidates) {
        if (!belongs(sensor, choice.source)) {
            continue;
        }
        const std::optional<double> celsius = readTemperature(smc, sensor);
        if (!celsius) {
            continue;
        }
        keepHottest(found.hottest, sensor, *celsius);
        found.sensors.push_back(std::move(sensor));
    }
    return found;
}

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

// Every fan that can be taken into manual mode at `level`, as set-percent takes them.
std::vector<ControlledFan> takeFans(SMC& smc, double level, FanWriteStrategy strategy) {
    std::vector<ControlledFan> fans;
    const std::optional<std::uint8_t> count = readFanCount(smc);
    for (std::int64_t index = 0; count && index < *count && !smc.interrupted(); ++index) {
        if (std::optional<ControlledFan> fan = takeFan(smc, index, level, strategy)) {
            fans.push_back(std::move(*fan));
        }
    }
    return fans;
}

// Takes every fan that the SMC has let go of (after sleep, say) into manual mode again, with its
// target for `level`. The end of the run when that fails or the run is interrupted; absent while
// every fan is in manual mode.
std::optional<FollowOutcome> keepManual(SMC& smc, std::vector<ControlledFan>& fans, double level,
                                        FanWriteStrategy strategy) {
    for (ControlledFan& fan : fans) {
        if (stillManual(smc, fan)) {
            continue;
        }
        const bool retaken = !smc.interrupted() && retakeFan(smc, fan, level, strategy);
        if (smc.interrupted()) {
            return FollowOutcome{FollowEnd::stopped};
        }
        if (!retaken) {
            return FollowOutcome{FollowEnd::lostFan, fan.index};
        }
        platform::printError(
            {"follow: fan ", std::to_string(fan.index), " taken back into manual mode"});
    }
    return std::nullopt;
}

// A target is written only when the level moves it by a whole RPM. One that the SMC refuses is
// tried again at the next interval; meanwhile the fan keeps the target this run wrote before.
void writeChangedTargets(SMC& smc, std::vector<ControlledFan>& fans, double level) {
    for (ControlledFan& fan : fans) {
        const std::int64_t target = targetForPercent(fan, level);
        if (target != fan.targetRPM) {
            writeTarget(smc, fan, target);
        }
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

FollowOutcome follow(SMC& smc, const FollowSettings& settings, FanWriteStrategy strategy) {
    const SensorsInUse found = findSensorsInUse(smc, settings.sensor);
    const std::vector<TemperatureSensor>& sensors = found.sensors;
    std::optional<Reading> reading = found.hottest;
    if (smc.interrupted()) {
        return {FollowEnd::stopped};
    }
    if (!reading) {
        return {FollowEnd::noSensor};
    }
    double level = settings.curve.percentAt(reading->celsius);
    std::vector<ControlledFan> fans = takeFans(smc, level, strategy);
    if (smc.interrupted()) {
        return {FollowEnd::stopped};
    }
    if (fans.empty()) {
        return {FollowEnd::noFan};
    }
    std::string shownLevel;
    announceLevel(*reading, level, shownLevel);
    int failedReadings = 0;
    for (;;) {
        platform::pause(settings.intervalUs);
        reading = readHottest(smc, sensors);
        if (smc.interrupted()) {
            return {FollowEnd::stopped};
        }
        if (reading) {
            failedReadings = 0;
            level = nextLevel(settings.curve, level, reading->celsius, settings.hysteresis);
            announceLevel(*reading, level, shownLevel);
        } else if (++failedReadings >= lostAfterFailedReadings) {
            return {FollowEnd::lostSensor};
        }
        if (const std::optional<FollowOutcome> end = keepManual(smc, fans, level, strategy)) {
            return *end;
        }
        writeChangedTargets(smc, fans, level);
    }
}

} // namespace aeridon
