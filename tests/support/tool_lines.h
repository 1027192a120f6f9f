// The lines the tool prints about fans, made as it makes them: one table for the tests and for
// the fuzz judges, so that they say the same.
#pragma once

#include <cstdint>
#include <string>

namespace aeridon::test::lines {

inline const std::string needsRootLine =
    "aeridon: changing fan settings needs root: run it with sudo";
inline const std::string countUnreadLine =
    "aeridon: could not read the fan count, fans may still be in manual mode";
inline const std::string unlockLeftLine = "SMC: could not write Ftst back to 0";
// The end of set-percent, auto and follow on a Mac whose fan count reads 0.
inline const std::string noFansLine = "aeridon: this Mac has no fans";
// A run of chosen fans whose fan count cannot be read, or lacks one of them: nothing else.
inline const std::string chosenCountUnreadLine = "aeridon: could not read the fan count";
inline std::string noFanLine(int fan, int count) {
    return "aeridon: no fan " + std::to_string(fan) + ": this Mac has " +
           (count == 0   ? std::string("no fans")
            : count == 1 ? std::string("1 fan")
                         : std::to_string(count) + " fans");
}
// set-rpm's speed outside a fan's range, once the target clamped to it was taken.
inline std::string clampLine(int fan, std::int64_t minimum, std::int64_t maximum,
                             std::int64_t target) {
    return "aeridon: fan " + std::to_string(fan) + " runs from " + std::to_string(minimum) +
           " to " + std::to_string(maximum) + " RPM: set to " + std::to_string(target);
}
inline std::string cutLine(int fan, std::int64_t most, const std::string& key,
                           std::int64_t target) {
    return "aeridon: fan " + std::to_string(fan) + " set to " + std::to_string(most) +
           " RPM, the most " + key + " holds, not " + std::to_string(target);
}
// The line that closes a run that gave the fans back after a stop or a failure: its cause, then
// "fans returned to automatic control" only when every fan was given back.
inline std::string closingLine(const std::string& cause, bool complete) {
    return "aeridon: " + cause +
           (complete ? ", fans returned to automatic control"
                     : ", but some fans may still be in manual mode: run aeridon auto");
}
inline const std::string interruptedCause = "interrupted";
// How follow ends, each with its cause.
inline const std::string followStoppedCause = "follow stopped";
inline const std::string noFanCause = "no fan could be taken into manual mode";
inline std::string noSensorLine(const std::string& sensor) {
    std::string line = "aeridon: no ";
    line += sensor;
    line += " temperature sensor";
    return line;
}
inline std::string lostSensorCause(const std::string& sensor) {
    return "lost the temperature sensor " + sensor;
}
inline std::string lostFanCause(int fan) {
    return "could not take fan " + std::to_string(fan) + " back into manual mode";
}
inline std::string reclaimedCause(int fan) {
    return "the system keeps taking fan " + std::to_string(fan) + " back";
}
inline std::string takenBackLine(int fan) {
    std::string line = "follow: fan ";
    line += std::to_string(fan);
    line += " taken back into manual mode";
    return line;
}
inline std::string returnedLine(int fan) {
    return "SMC: fan " + std::to_string(fan) + " returned to automatic";
}
inline std::string stillManualLine(int fan) {
    return "SMC: fan " + std::to_string(fan) + " is still in manual mode";
}
// A fan whose mode could not be read back after the hand-back's 0, or whose mode key could not be
// found while its target holds a speed.
inline std::string mayBeManualLine(int fan) {
    return "SMC: fan " + std::to_string(fan) + " may still be in manual mode";
}
inline std::string forcedLine(int fan, int attempt) {
    return "SMC: manual fan " + std::to_string(fan) + " via FS! ok (attempt " +
           std::to_string(attempt) + ")";
}
inline const std::string forceFailedLine = "SMC: failed to enter manual mode via FS!";
inline std::string noModeKeyLine(int fan) {
    return "SMC: no mode key for fan " + std::to_string(fan);
}
inline std::string unknownCodingLine(const std::string& key, int fan, const std::string& type) {
    return "SMC: target key " + key + " of fan " + std::to_string(fan) + " is coded as " + type +
           ", in which Aeridon does not write speeds";
}
inline std::string noTargetKeyLine(int fan) {
    return "SMC: no target key for fan " + std::to_string(fan);
}
inline std::string targetFailedLine(const std::string& key, std::int64_t rpm) {
    return "SMC: write " + key + "=" + std::to_string(rpm) + " failed";
}
inline std::string invalidRangeLine(int fan) {
    return "SMC: invalid RPM range fan " + std::to_string(fan);
}

// The claims of follow, and its watchdog.
inline std::string heldByFollowLine(int fan, int pid) {
    return "aeridon: fan " + std::to_string(fan) + " is held by aeridon follow (pid " +
           std::to_string(pid) + "): stop it first";
}
inline std::string stoppedFollowLine(int pid, int fan) {
    return "aeridon: stopped aeridon follow (pid " + std::to_string(pid) + "), which held fan " +
           std::to_string(fan);
}
inline std::string leftManualLine(int fan) {
    return "follow: fan " + std::to_string(fan) +
           " was left in manual mode by a run that ended, given back to the system";
}
inline const std::string watchdogReturnedLine =
    "aeridon: follow ended without giving its fans back; fans returned to automatic control";

} // namespace aeridon::test::lines
