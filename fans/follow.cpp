#include "fans/follow.h"

#include "fans/fan_control.h"
#include "fans/fan_keys.h"
#include "fans/sensors.h"
#include "fans/set_all.h"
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

// How long a fan may stay out of this run's hands, tried again at every interval, before the run
// gives up: long enough for a sleep and wake and a slow hand-over, short enough that a fan that
// cannot be held does not go unnoticed.
constexpr std::uint64_t lostFanAfterUs = 60'000'000;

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

// The sensor's reading for the level: above the highest working value it counts as that value, a
// sensor that is too hot being the one the fans are most needed for; below the lowest it is a
// failed reading.
std::optional<double> readForLevel(SMC& smc, SensorInUse& inUse) {
    const std::optional<double> celsius = readCelsius(smc, inUse.sensor);
    if (!celsius || *celsius < lowestCelsius) {
        return std::nullopt;
    }
    const bool overheated = *celsius > highestCelsius;
    if (overheated && !inUse.overheated) {
        platform::printError({"follow: ", inUse.sensor.key, " reads ", tenthsText(*celsius),
                              " °C, counted as ", tenthsText(highestCelsius), " °C"});
    }
    inUse.overheated = overheated;
    return overheated ? highestCelsius : *celsius;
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
        const std::optional<double> celsius = readTemperature(smc, sensor);
        if (!celsius) {
            continue;
        }
        keepHottest(found.hottest, sensor.key, *celsius);
        found.sensors.push_back({std::move(sensor)});
    }
    return found;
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

// One fan of the run: held while this run has it in manual mode; its keys once it was taken.
struct FollowedFan {
    std::int64_t index = 0;
    std::optional<ControlledFan> control;
    bool held = false;
    // While it is not held: since when, on the platform's clock.
    std::uint64_t lostSinceUs = 0;
};

// The fans of a run, held or being tried again, and how to reach them.
class Fans {
  public:
    Fans(SMC& smc, FanWriteStrategy strategy) : smc_(smc), strategy_(strategy) {}

    // Takes every fan as set-percent takes them, at `level`. False when none could be taken.
    bool takeAll(double level) {
        TakenFans taken = takeEveryFan(smc_, level, strategy_);
        count_ = taken.count;
        const std::uint64_t now = platform::monotonicMicroseconds();
        for (std::int64_t index = 0; count_ && index < *count_; ++index) {
            FollowedFan& fan = fans_.emplace_back();
            fan.index = index;
            fan.lostSinceUs = now;
        }
        for (ControlledFan& fan : taken.fans) {
            FollowedFan& followed = fans_[static_cast<std::size_t>(fan.index)];
            followed.control = std::move(fan);
            followed.held = true;
        }
        return !taken.fans.empty();
    }

    // Takes back every fan that the SMC has let go of (after sleep, say), and tries again every
    // fan that is not held, each with its target for `level`. The end of the run when it is
    // interrupted, or a fan (then `lostFan`) has not been held for lostFanAfterUs; absent
    // otherwise.
    std::optional<FollowEnd> keepManual(double level, std::int64_t& lostFan) {
        for (FollowedFan& fan : fans_) {
            if (fan.held && stillManual(smc_, *fan.control)) {
                continue;
            }
            if (fan.held) {
                fan.held = false;
                fan.lostSinceUs = platform::monotonicMicroseconds();
            }
            const bool taken = !smc_.interrupted() && take(fan, level);
            if (smc_.interrupted()) {
                return FollowEnd::stopped;
            }
            if (taken) {
                fan.held = true;
                platform::printError(
                    {"follow: fan ", std::to_string(fan.index), " taken back into manual mode"});
            } else if (platform::monotonicMicroseconds() - fan.lostSinceUs >= lostFanAfterUs) {
                lostFan = fan.index;
                return FollowEnd::lostFan;
            }
        }
        return std::nullopt;
    }

    // A target is written only when the level moves it by a whole RPM. One that the SMC refuses
    // is tried again at the next interval; meanwhile the fan keeps the target this run wrote
    // before.
    void writeChangedTargets(double level) {
        for (FollowedFan& fan : fans_) {
            if (!fan.held) {
                continue;
            }
            const std::int64_t target = targetForPercent(*fan.control, level);
            if (target != fan.control->targetRPM) {
                writeTarget(smc_, *fan.control, target);
            }
        }
    }

    // The fan count and every fan this run has taken, for the hand-back.
    TakenFans taken() const {
        TakenFans taken{count_, {}};
        for (const FollowedFan& fan : fans_) {
            if (fan.control) {
                taken.fans.push_back(*fan.control);
            }
        }
        return taken;
    }

  private:
    // A fan taken before is taken back through the keys it was taken with; one never taken is
    // taken as set-percent takes it. Either way, an unlock that a wake undoes is started again.
    bool take(FollowedFan& fan, double level) {
        if (fan.control) {
            return retakeFan(smc_, *fan.control, level, strategy_);
        }
        fan.control = takeFan(smc_, fan.index, level, strategy_, HandOverWait::restartUndoneUnlock);
        return fan.control.has_value();
    }

    SMC& smc_;
    FanWriteStrategy strategy_;
    std::optional<std::uint8_t> count_;
    std::vector<FollowedFan> fans_;
};

// The loop, from the first reading to an end.
FollowEnd run(SMC& smc, const FollowSettings& settings, Fans& fans, std::int64_t& lostFan) {
    SensorsFound found = findSensorsInUse(smc, settings.sensor);
    std::optional<Reading> reading = found.hottest;
    if (smc.interrupted()) {
        return FollowEnd::stopped;
    }
    if (!reading) {
        return FollowEnd::noSensor;
    }
    double level = settings.curve.percentAt(reading->celsius);
    const bool anyTaken = fans.takeAll(level);
    if (smc.interrupted()) {
        return FollowEnd::stopped;
    }
    if (!anyTaken) {
        return FollowEnd::noFan;
    }
    std::string shownLevel;
    announceLevel(*reading, level, shownLevel);
    int failedReadings = 0;
    for (;;) {
        platform::pause(settings.intervalUs);
        reading = readHottest(smc, found.sensors);
        if (smc.interrupted()) {
            return FollowEnd::stopped;
        }
        if (reading) {
            failedReadings = 0;
            level = nextLevel(settings.curve, level, reading->celsius, settings.hysteresis);
            announceLevel(*reading, level, shownLevel);
        } else if (++failedReadings >= lostAfterFailedReadings) {
            return FollowEnd::lostSensor;
        }
        if (const std::optional<FollowEnd> end = fans.keepManual(level, lostFan)) {
            return *end;
        }
        fans.writeChangedTargets(level);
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
    Fans fans(smc, strategy);
    FollowOutcome outcome;
    outcome.end = run(smc, settings, fans, outcome.fan);
    outcome.taken = fans.taken();
    return outcome;
}

} // namespace aeridon
