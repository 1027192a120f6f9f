// The "follow" command's loop: the fans' level follows a temperature, along a curve with
// hysteresis on the way down (curve_law.h) or toward a target temperature (target_law.h), and fans
// that the SMC takes back (after sleep, say) are taken into manual mode again. It runs until it is
// interrupted or loses its sensor or a fan.
#pragma once

#include "fans/curve_law.h"
#include "fans/fan_control.h"
#include "fans/fan_selection.h"
#include "fans/fan_write_strategy.h"
#include "fans/target_law.h"
#include "fans/temperature_curve.h"
#include "smc/smc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace aeridon {

// What the level follows: one key, or the hottest sensor of a group at each reading.
enum class SensorSource { key, cpu, gpu, hottest };

struct SensorChoice {
    SensorSource source = SensorSource::cpu;
    std::string key; // for SensorSource::key
    // As messages name it: the key, or "cpu", "gpu", "hottest".
    std::string name() const;
};

// How long fans taken under --auto-below stay on the curve before they may go back to the system.
// A light, steady load can hold the die just where the curve cools it below the threshold and the
// system's quieter control warms it above again, minutes apart; each take on the unlock Macs is a
// hand-over of seconds. A quarter of an hour keeps that to at most four takes an hour, whatever
// the load, and is short beside the hours a Mac idles.
inline constexpr std::uint64_t onCurveAtLeastUs = 15 * 60'000'000ULL;

struct FollowSettings {
    // What the level answers the temperature by: a curve, or a target to hold the sensor at or
    // below.
    std::variant<TemperatureCurve, TargetTemperature> law;
    SensorChoice sensor;
    std::uint32_t intervalUs = 0;
    double hysteresis = 0; // °C: the curve's on the way down, and --auto-below's margin
    // Below this reading (°C) the fans belong to the system; absent: they always follow.
    std::optional<double> autoBelow;
    // The fans that follow the curve; the others are left alone.
    FanSelection fans;
    // How long the fans stay on the curve after a take before they may go back to the system.
    std::uint64_t onCurveAtLeastUs = aeridon::onCurveAtLeastUs;
};

// How a run of follow ended.
enum class FollowEnd {
    stopped,    // interrupted: the fans are for the caller to give back
    noSensor,   // no sensor of the choice gave a reading; nothing was written
    noFan,      // no fan could be taken into manual mode at the start
    lostSensor, // three readings in a row failed
    lostFan,    // a fan could not be taken into manual mode for a minute
    reclaimed,  // the system took a fan back more than 5 times within 10 minutes
};

struct FollowOutcome {
    FollowEnd end = FollowEnd::stopped;
    std::int64_t fan = 0; // for lostFan and reclaimed
    // The fan count and every fan the run took, for the hand-back.
    TakenFans taken;
};

// One interval of a run as a record shows it: the reading, the level and every followed fan.
struct FollowedFanSpeeds {
    std::int64_t index = 0;
    // The target this run holds the fan at; absent while the run does not hold it (the system
    // has it, or it could not be taken).
    std::optional<std::int64_t> targetRPM;
    // The fan's speed as read at this interval; absent when it could not be read.
    std::optional<std::int64_t> actualRPM;
};

struct IntervalRecord {
    // The key that read hottest and its reading as the level counts it; absent when no sensor in
    // use could be read at this interval.
    std::optional<std::string> sensor;
    std::optional<double> celsius;
    // The level the fans follow, in percent; absent while they belong to the system.
    std::optional<double> level;
    // The temperature a run with a target holds the sensor at or below; absent for a curve.
    std::optional<double> target;
    bool onCurve = false; // false: the fans belong to the system (--auto-below)
    std::vector<FollowedFanSpeeds> fans;
};

// What happened to the fans between two records.
enum class FollowEvent {
    taken,     // every fan the run could take was taken, at the start or from the system
    takenBack, // the system had let go of a fan (after a wake, say) and the run took it again
    released,  // the fans went back to the system under --auto-below
};

// Told what a run does as it does it, for a record of the run. With an observer, each interval
// also reads every followed fan's actual speed: one more read per fan.
class FollowObserver {
  public:
    virtual ~FollowObserver() = default;
    // After the first reading and after every interval, once the fans are seen to.
    virtual void interval(const IntervalRecord& record) = 0;
    // `fan`: the fan taken back, for takenBack; absent otherwise.
    virtual void event(FollowEvent event, std::optional<std::int64_t> fan) = 0;
};

// Finds the sensors, takes every fan into manual mode as set-percent does at the law's level
// for the first reading, then every interval reads the temperature, moves the level, takes back
// fans the SMC has let go of, tries again the fans it could not take, and writes the targets that
// changed. A sensor in use that reads above 150 °C counts as 150 °C: hot, not absent. Prints one
// line per change of level as shown to a tenth ("follow: <key> <T> °C, fans at <P> %", the key
// that read hottest), per fan taken back ("follow: fan <n> taken back into manual mode") and per
// sensor that starts reading above 150 °C ("follow: <key> reads <T> °C, counted as 150 °C").
//
// With autoBelow, a reading below it leaves the fans to the system: none is taken at the start
// and an interval reads the sensors alone; a reading at or above it takes every fan as
// set-percent does, and one below it by the hysteresis, once the fans have followed the curve
// for a quarter of an hour since they were taken, gives them back as the hand-back at the end
// does. Each change to the system prints "follow: <key> <T> °C, fans under automatic control"; a
// give-back that cannot confirm every fan back prints what stayed, leaves the run on the curve
// and is tried again at the next interval.
//
// With chosen fans (settings.fans), all of that is about those fans alone, and the fans go to and
// from the system as "auto" with the same choice gives them back.
//
// `count` is the fan count that the caller read before the run, its first request, so that a Mac
// without fans or a chosen fan it lacks is told apart before any sensor is looked for. Every take
// of the run goes by it, and so does the hand-back at its end, even when no fan was taken. While
// it is absent (it could not be read), each take reads it again.
//
// Never gives the fans back at its end: every end leaves that to the caller, which must do it for
// every end but noSensor. Meant to run with `smc` interruptible.
//
// With an `observer`, the run tells it each interval and event as FollowObserver says; without
// one, no fan's actual speed is read.
FollowOutcome follow(SMC& smc, const FollowSettings& settings, FanWriteStrategy strategy,
                     std::optional<std::uint8_t> count, FollowObserver* observer = nullptr);

} // namespace aeridon
