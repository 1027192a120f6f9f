#include "fans/follow.h"

#include "fans/followed_fans.h"
#include "fans/sensors.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "platform/pause.h"

#include <cstdio>
#include <memory>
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

// The law that `settings` ask for.
std::unique_ptr<FollowLaw> lawFor(const FollowSettings& settings) {
    if (const auto* target = std::get_if<TargetTemperature>(&settings.law)) {
        return std::make_unique<TargetLaw>(target->celsius, settings.intervalUs / 1e6);
    }
    return std::make_unique<CurveLaw>(std::get<TemperatureCurve>(settings.law),
                                      settings.hysteresis);
}

// One run of the loop, from the first reading to an end: the sensors in use, the last reading,
// the level its law gave, and whether the fans follow it or belong to the system.
class FollowRun {
  public:
    FollowRun(SMC& smc, const FollowSettings& settings, FollowedFans& fans,
              FollowObserver* observer)
        : smc_(smc), settings_(settings), fans_(fans), observer_(observer),
          law_(lawFor(settings)) {}

    // Runs until an end; `endFan` is the fan of a lostFan or reclaimed end.
    FollowEnd run(std::int64_t& endFan);

  private:
    // Below --auto-below the fans belong to the system; at or above it they follow the law,
    // until the reading falls below it by `margin` (the hysteresis), so that a temperature
    // hovering around it does not hand them back and forth.
    bool belowAutomatic(double celsius, double margin) const {
        return settings_.autoBelow && celsius < *settings_.autoBelow - margin;
    }
    // Takes every fan at the law's level for this reading. The end of the run when that was
    // interrupted or took no fan.
    std::optional<FollowEnd> takeFans();
    // One interval after its pause, once the sensors were read; the end of the run, if it ends.
    std::optional<FollowEnd> followReading(std::int64_t& endFan);
    // The record of this reading, once the fans are seen to.
    void report();
    void tell(FollowEvent event) {
        if (observer_ != nullptr) {
            observer_->event(event, std::nullopt);
        }
    }

    SMC& smc_;
    const FollowSettings& settings_;
    FollowedFans& fans_;
    FollowObserver* observer_;
    std::unique_ptr<FollowLaw> law_;
    SensorsFound found_;
    std::optional<Reading> reading_;
    double level_ = 0;
    std::string shownLevel_;
    bool onCurve_ = false;
    std::uint64_t takenAtUs_ = 0;
};

std::optional<FollowEnd> FollowRun::takeFans() {
    level_ = law_->levelAtTake(reading_->celsius);
    const bool anyTaken = fans_.takeAll(level_);
    if (smc_.interrupted()) {
        return FollowEnd::stopped;
    }
    if (!anyTaken) {
        return FollowEnd::noFan;
    }
    onCurve_ = true;
    takenAtUs_ = platform::monotonicMicroseconds();
    shownLevel_.clear();
    announceLevel(*reading_, level_, shownLevel_);
    tell(FollowEvent::taken);
    return std::nullopt;
}

void FollowRun::report() {
    // Once a stop signal came, the reads would fail: the end says the rest.
    if (observer_ == nullptr || smc_.interrupted()) {
        return;
    }
    IntervalRecord record;
    if (reading_) {
        record.sensor = reading_->key;
        record.celsius = reading_->celsius;
    }
    if (onCurve_) {
        record.level = level_;
    }
    record.target = law_->targetCelsius();
    record.onCurve = onCurve_;
    record.fans = fans_.speeds();
    observer_->interval(record);
}

std::optional<FollowEnd> FollowRun::followReading(std::int64_t& endFan) {
    if (!onCurve_) {
        // While the fans belong to the system, an interval reads the sensors and nothing else.
        if (reading_ && !belowAutomatic(reading_->celsius, 0)) {
            return takeFans();
        }
        return std::nullopt;
    }
    if (reading_ && belowAutomatic(reading_->celsius, settings_.hysteresis) &&
        platform::monotonicMicroseconds() - takenAtUs_ >= settings_.onCurveAtLeastUs) {
        // A give-back that cannot confirm every fan back leaves the run on the curve, the fans
        // not confirmed at the target it wrote, and is tried again at the next interval.
        if (fans_.giveBack()) {
            onCurve_ = false;
            announceSystem(*reading_);
            tell(FollowEvent::released);
        }
        return std::nullopt;
    }
    if (reading_) {
        level_ = law_->nextLevel(level_, reading_->celsius);
        announceLevel(*reading_, level_, shownLevel_);
    }
    if (const std::optional<FansLost> lost = fans_.keepManual(level_, endFan)) {
        return endOf(*lost);
    }
    fans_.writeChangedTargets(level_);
    return std::nullopt;
}

FollowEnd FollowRun::run(std::int64_t& endFan) {
    found_ = findSensorsInUse(smc_, settings_.sensor);
    reading_ = found_.hottest;
    if (smc_.interrupted()) {
        return FollowEnd::stopped;
    }
    if (!reading_) {
        return FollowEnd::noSensor;
    }
    announceSensors(settings_.sensor, found_);
    if (belowAutomatic(reading_->celsius, 0)) {
        announceSystem(*reading_);
    } else if (const std::optional<FollowEnd> end = takeFans()) {
        return *end;
    }
    report();
    int failedReadings = 0;
    for (;;) {
        platform::pause(settings_.intervalUs);
        reading_ = readHottest(smc_, found_.sensors);
        if (smc_.interrupted()) {
            return FollowEnd::stopped;
        }
        if (!reading_ && ++failedReadings >= lostAfterFailedReadings) {
            return FollowEnd::lostSensor;
        }
        if (reading_) {
            failedReadings = 0;
        }
        if (const std::optional<FollowEnd> end = followReading(endFan)) {
            return *end;
        }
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

FollowOutcome follow(SMC& smc, const FollowSettings& settings, FanWriteStrategy strategy,
                     std::optional<std::uint8_t> count, FollowObserver* observer) {
    FollowedFans fans(smc, strategy, settings.fans, count, observer);
    FollowOutcome outcome;
    outcome.end = FollowRun(smc, settings, fans, observer).run(outcome.fan);
    outcome.taken = fans.taken();
    return outcome;
}

} // namespace aeridon
