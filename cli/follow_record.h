// follow --json: a JSON object per interval and per event of a run of follow, one to a line on
// standard output (JSON Lines), each with the local time it was written at.
#pragma once

#include "fans/follow.h"

#include <cstdint>
#include <optional>
#include <string>

namespace aeridon {

// The "event" name of each way a run of follow ends: "stopped", "no_sensor", "no_fan",
// "lost_sensor", "lost_fan", "reclaimed".
std::string followEndName(FollowEnd end);

// The record of one interval: {"time", "sensor", "celsius", "level", "state", "fans": [{"index",
// "target_rpm", "actual_rpm"}]}. "state" is "curve", or "system" while the fans belong to the
// system, when "level" and every "target_rpm" are null; a reading or speed that could not be read
// is null. Numbers of degrees and percent have two decimals.
std::string intervalRecordJson(const std::string& time, const IntervalRecord& record);

// The record of an event: {"time", "event"}, with "fan" for taken_back.
std::string eventRecordJson(const std::string& time, FollowEvent event,
                            std::optional<std::int64_t> fan);

// The record of the run's end, after the hand-back: {"time", "event", "status"}, with "fan" for
// lost_fan and reclaimed, and for the ends that hand the fans back, "fans_returned": whether
// every fan was given back.
std::string endRecordJson(const std::string& time, const FollowOutcome& outcome, int status,
                          std::optional<bool> fansReturned);

// Writes each record of a run to standard output as it comes (platform::printRecord: a full pipe
// drops it rather than hold the fans up), stamped with the wall clock's local time.
class FollowRecorder : public FollowObserver {
  public:
    void interval(const IntervalRecord& record) override;
    void event(FollowEvent event, std::optional<std::int64_t> fan) override;
    void end(const FollowOutcome& outcome, int status, std::optional<bool> fansReturned);
};

} // namespace aeridon
