// follow --auto-below's rules: which side of the threshold a reading falls on, the line that
// says the fans belong to the system, and the fans given to the system in the middle of a run.
// While they belong to it an interval reads the sensors and nothing else (checkFollow); a
// reading that reaches the threshold takes them all again (checkTakeAll).
#include "judge/follow.h"

namespace aeridon::fuzz::judge {

// "follow: <key> <degrees> °C, fans under automatic control", the reading to a tenth as the level
// line shows it.
std::string FollowJudge::systemLine(const Reading& reading) {
    return std::string(announcementPrefix) + reading.key + " " + oracle::tenths(reading.celsius) +
           " °C, fans under automatic control";
}

// The threshold as the tool reads its argument: tenths, divided as strtod rounds them.
std::optional<double> FollowJudge::autoBelow() const {
    const std::optional<int>& tenths = case_.follow->autoBelowTenths;
    return tenths ? std::optional(*tenths / 10.0) : std::nullopt;
}

// Whether `reading` lies below the threshold by more than `margin` (0 for the way to the system
// from the start or while the system has them, which the first reading at or above it ends; the
// hysteresis for the way back from the curve). Never without --auto-below.
bool FollowJudge::belowAutomatic(const Reading& reading, double margin) const {
    const std::optional<double> threshold = autoBelow();
    return threshold && reading.celsius < *threshold - margin;
}

// The fans given to the system while they follow the curve: every fan back exactly as the run's
// end gives them back, by the count and the keys the run found (`taken`), and only when every fan
// went back (`complete`), the line that says so and the run holds no fan from then on. Otherwise
// the run stays on the curve, and the next interval tries again. A stop signal that comes in one
// of its pauses waits, as it waits for auto, and ends the run once the hand-back is over: true
// then.
bool FollowJudge::checkGiveBackToSystem(Walk& walk, const Reading& reading, std::vector<Held>& fans,
                                        const Taken& taken, std::optional<std::size_t> signal,
                                        bool& complete) {
    const std::vector<sim::TraceEvent>& trace = *walk.trace();
    const std::size_t begin = walk.at();
    std::size_t after = begin;
    const HandBackOutcome outcome = checkHandBack(trace, begin, taken, &after);
    walk = Walk(*this, trace, after);
    complete = outcome.complete;
    if (outcome.complete) {
        walk.line(systemLine(reading));
        for (Held& fan : fans) {
            fan.held = false;
        }
    }
    return signal && *signal >= begin && *signal < after;
}

} // namespace aeridon::fuzz::judge
