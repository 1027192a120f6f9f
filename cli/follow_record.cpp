/*
 * Builds the JSON lines of a run by joining strings and prints them as they come. The record
 * functions take the time as text and only return a string; FollowRecorder's methods add the
 * current time and do the printing. A value that is absent from an interval is written as null,
 * while a key that does not apply to an event or an end is left out.
 */
#include "cli/follow_record.h"

#include "cli/json_text.h"
#include "platform/output.h"
#include "platform/wall_clock.h"

#include <cstdio>

namespace aeridon {
namespace {

// Degrees and percent to a hundredth: finer than any sensor reads, coarse enough to read.
std::string hundredthsJson(const std::optional<double>& value) {
    if (!value) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *value);
    // A reading a hair below zero shows as zero, not as "-0.00".
    const std::string shown = text;
    // Compared after rounding, so -0.004 becomes "0.00" while -0.006 stays "-0.01".
    return shown == "-0.00" ? "0.00" : shown;
}

std::string integerJson(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

// Leaves the object open: each caller appends its fields and must add the closing brace.
std::string head(const std::string& time) {
    return "{\"time\": " + jsonString(time);
}

std::string eventName(FollowEvent event) {
    switch (event) {
    case FollowEvent::taken:
        return "taken";
    case FollowEvent::takenBack:
        return "taken_back";
    case FollowEvent::released:
        return "released";
    }
    // Answers for a value outside the enumerators. With no default in the switch, a compiler can
    // warn about a new event that has no name yet.
    return "taken";
}

std::string now() {
    return platform::timestampText(platform::wallClockNow());
}

} // namespace

std::string followEndName(FollowEnd end) {
    switch (end) {
    case FollowEnd::stopped:
        return "stopped";
    case FollowEnd::noSensor:
        return "no_sensor";
    case FollowEnd::noFan:
        return "no_fan";
    case FollowEnd::lostSensor:
        return "lost_sensor";
    case FollowEnd::lostFan:
        return "lost_fan";
    case FollowEnd::reclaimed:
        return "reclaimed";
    }
    return "stopped";
}

std::string intervalRecordJson(const std::string& time, const IntervalRecord& record) {
    std::string json = head(time);
    json += ", \"sensor\": " + (record.sensor ? jsonString(*record.sensor) : std::string("null"));
    json += ", \"celsius\": " + hundredthsJson(record.celsius);
    json += ", \"level\": " + hundredthsJson(record.level);
    // Unlike a key that is left out, "target" is in every interval record, as null when the record
    // has none.
    json += ", \"target\": " + hundredthsJson(record.target);
    json += std::string(", \"state\": ") + (record.onCurve ? "\"curve\"" : "\"system\"");
    json += ", \"fans\": [";
    for (std::size_t i = 0; i < record.fans.size(); ++i) {
        const FollowedFanSpeeds& fan = record.fans[i];
        // The separator goes before each fan but the first, so no fans give "[]" and no comma
        // trails.
        json += std::string(i == 0 ? "" : ", ") + "{\"index\": " + std::to_string(fan.index) +
                ", \"target_rpm\": " + integerJson(fan.targetRPM) +
                ", \"actual_rpm\": " + integerJson(fan.actualRPM) + "}";
    }
    json += "]}";
    return json;
}

std::string eventRecordJson(const std::string& time, FollowEvent event,
                            std::optional<std::int64_t> fan) {
    std::string json = head(time) + ", \"event\": " + jsonString(eventName(event));
    // Tests whether a fan was given, not its number, so fan 0 is written too.
    if (fan) {
        json += ", \"fan\": " + std::to_string(*fan);
    }
    return json + "}";
}

// For fan 1 lost and not every fan returned, the fields after the time are "event": "lost_fan",
// "fan": 1, "fans_returned": false, "status": 1.
std::string endRecordJson(const std::string& time, const FollowOutcome& outcome, int status,
                          std::optional<bool> fansReturned) {
    std::string json = head(time) + ", \"event\": " + jsonString(followEndName(outcome.end));
    if (outcome.end == FollowEnd::lostFan || outcome.end == FollowEnd::reclaimed) {
        json += ", \"fan\": " + std::to_string(outcome.fan);
    }
    // Absent means that no hand-back was tried, which differs from false, where one was tried and
    // some fan stayed.
    if (fansReturned) {
        json += std::string(", \"fans_returned\": ") + (*fansReturned ? "true" : "false");
    }
    return json + ", \"status\": " + std::to_string(status) + "}";
}

// The time is that of writing the record, not of the readings in it.
void FollowRecorder::interval(const IntervalRecord& record) {
    platform::printRecord({intervalRecordJson(now(), record)});
}

void FollowRecorder::event(FollowEvent event, std::optional<std::int64_t> fan) {
    platform::printRecord({eventRecordJson(now(), event, fan)});
}

// Not one of the observer's calls: the command makes it itself, since the status and the
// hand-back's result are known only after follow has returned.
void FollowRecorder::end(const FollowOutcome& outcome, int status,
                         std::optional<bool> fansReturned) {
    platform::printRecord({endRecordJson(now(), outcome, status, fansReturned)});
}

} // namespace aeridon
