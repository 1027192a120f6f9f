// One fan under this run's manual control: taken into manual mode as set-percent takes it,
// given a target as a share of its speed range or as a speed, checked, and taken back when the
// SMC has let it go. Everything a later step needs about the fan is asked once, when it is taken.
#pragma once

#include "fans/fan_write_strategy.h"
#include "fans/manual_mode.h"
#include "smc/smc.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon {

struct ControlledFan {
    std::int64_t index = 0;
    std::int64_t minimumRPM = 0;
    std::int64_t maximumRPM = 0;
    // The key that confirmed manual mode ("F<n>md", "F<n>Md"), or "FS! " for a forced fan.
    std::string modeKey;
    // Asked the first time the mode is checked, and again only when the mode key changes.
    std::optional<SMC::KeyInfo> modeInfo;
    std::string targetKey;
    SMC::KeyInfo targetInfo;
    // The target this run last wrote, in RPM.
    std::int64_t targetRPM = 0;
};

// How a take of one fan ended.
struct FanTake {
    // Taken into manual mode, with its target written; absent when that failed.
    std::optional<ControlledFan> fan;
    // Why the fan cannot be controlled, when the SMC's answers say so for good, whatever is tried
    // again: "invalid RPM range 4800 to 4800" (the minimum not below the maximum, or ends that are
    // no speeds: "invalid RPM range"), "no target key", "target key F0Tg coded as ch8*", "no mode
    // key". Nothing was written to such a fan. Absent when the fan was taken or may be taken on
    // another try.
    std::optional<std::string> uncontrollable;
    // The take sent a write to "Ftst".
    bool unlockWritten = false;
};

// A fan that a take found it cannot control, and why (FanTake::uncontrollable).
struct UncontrollableFan {
    std::int64_t index = 0;
    std::string why;
};

// Whether fan `index` is one of `fans`.
inline bool includesFan(std::span<const UncontrollableFan> fans, std::int64_t index) {
    for (const UncontrollableFan& fan : fans) {
        if (fan.index == index) {
            return true;
        }
    }
    return false;
}

// The fans a run took into manual mode, and the fan count it read to find them.
struct TakenFans {
    std::optional<std::uint8_t> count; // absent: it could not be read; 0: the Mac has no fans
    std::vector<ControlledFan> fans;
    // Fans whose mode took the run's 1 but that have no target from it: the take was stopped by
    // a signal, or the fan's 0 was refused after its target failed. The hand-back goes by the mode
    // key the run found (`modeKey`), and leaves their targets, which the run never wrote, as they
    // are, unless the fan cannot be read back out of manual mode: then it writes the target the
    // take meant (`targetRPM`), so that the fan turns at a target of the run's.
    std::vector<ControlledFan> unfinished;
    // Fans the run found it cannot control and left to the system: the hand-back does not touch
    // them.
    std::vector<UncontrollableFan> leftToSystem;

    // A take of the run sent a write to "Ftst": it is there, whatever the SMC answers later.
    bool unlockWritten = false;
};

// What a command asks of every fan it takes: a share of the fan's own range (set-percent, follow)
// or a speed in RPM (set-rpm).
struct FanTarget {
    enum class Kind { percent, rpm };
    Kind kind = Kind::percent;
    double value = 0;

    static FanTarget percent(double percent) { return {Kind::percent, percent}; }
    static FanTarget rpm(double rpm) { return {Kind::rpm, rpm}; }
};

// A fan's range of speeds in RPM, as set-percent uses it.
struct SpeedRange {
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
};

// The range that a fan's minimum and maximum values give, each decoded in its own key's type as
// the SMC describes the key (decodeMinimumRPM, decodeRPM): the one rule every command reads a
// range by. Absent when
// either is not a speed in its type, or the minimum is not below the maximum: such a range is
// invalid.
std::optional<SpeedRange> speedRange(std::span<const std::uint8_t> minimum,
                                     std::string_view minimumType,
                                     std::span<const std::uint8_t> maximum,
                                     std::string_view maximumType);

// The target that `percent` asks of a fan with this range: minimum + trunc(fraction x (maximum -
// minimum)), the fraction being `percent` / 100 clamped to 0-1 (not-a-number counts as 0).
std::int64_t targetForPercent(const ControlledFan& fan, double percent);

// The target that `target` asks of a fan with this range: targetForPercent for a share; for a
// speed, the speed truncated toward zero and clamped to the range (not-a-number counts as the
// minimum).
std::int64_t targetFor(const ControlledFan& fan, FanTarget target);

// Takes fan `index` into manual mode as `strategy` prescribes (the unlock waiting as `wait`
// says) and writes its target for `target`. Before anything is written, reads the range, then
// looks up the target key and its coding, then the mode key (or the force bits): a fan lacking
// any of them is left untouched. A failure is reported on standard error ("SMC: invalid RPM range
// fan <n>", with " (<min> to <max>)" when both ends read as speeds), and a fan that took manual
// mode without its target is written back to automatic. No line once the command is interrupted.
// A fan whose mode took the 1 and that is left without its target, stopped by a signal or its 0
// refused, is put in `unfinished` when given, for the run's hand-back. A speed outside the fan's
// range, once its clamped target was written, gets the line "aeridon: fan <n> runs from <min> to
// <max> RPM: set to <target>".
FanTake takeFan(SMC& smc, std::int64_t index, FanTarget target, FanWriteStrategy strategy,
                HandOverWait wait = HandOverWait::modeKeyOnly,
                std::vector<ControlledFan>* unfinished = nullptr);

// Writes `rpm` into the fan's target key with its known key information. True when the SMC took
// it; `fan.targetRPM` is then `rpm`. A refusal is reported on standard error.
bool writeTarget(SMC& smc, ControlledFan& fan, std::int64_t rpm);

// Whether the fan is still in manual mode: one read of its mode key, byte 0 reading 1 or, for a
// forced fan, its bit reading set. False also when the key cannot be read.
bool stillManual(SMC& smc, ControlledFan& fan);

// Takes a fan that the SMC has let go of into manual mode again, as takeFan does (unlocking again
// under the unlock strategy, and again when a wake undoes that unlock), and writes its target for
// `percent` again. True on success; a failure is reported as takeFan reports it, and the fan is
// left for the caller to give back. `unlockWritten` is set when it sent a write to "Ftst".
bool retakeFan(SMC& smc, ControlledFan& fan, double percent, FanWriteStrategy strategy,
               bool& unlockWritten);

} // namespace aeridon
