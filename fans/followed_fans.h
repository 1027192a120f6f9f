// The fans of a run of follow: which ones it holds in manual mode, which it is trying to take
// again, and how often the system has taken each one back. A run of chosen fans knows and touches
// those alone: the lost fan, the take-backs and the turns to and from the system are theirs.
#pragma once

#include "fans/fan_control.h"
#include "fans/fan_selection.h"
#include "fans/fan_write_strategy.h"
#include "fans/follow.h"
#include "smc/smc.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace aeridon {

// Why the fans could not be kept: the run must end.
enum class FansLost {
    interrupted, // a stop signal came while a fan was being taken
    notHeld,     // a fan could not be taken into manual mode for a minute in a row
    reclaimed,   // the system took a fan back more than 5 times within 10 minutes
};

class FollowedFans {
  public:
    // The fans `selection` includes. `count`: the fan count as the run read it at its start;
    // absent when it could not be read. `observer`, when given, is told of every fan taken back.
    FollowedFans(SMC& smc, FanWriteStrategy strategy, FanSelection selection,
                 std::optional<std::uint8_t> count, FollowObserver* observer = nullptr)
        : smc_(smc), strategy_(strategy), selection_(std::move(selection)), count_(count),
          observer_(observer) {}

    // Takes every fan of the selection exactly as set-percent takes them, at `level`, forgetting
    // whatever the run held before; by the fan count known to the run, which is read here only
    // while it is not known. False when none could be taken. Once one is, each fan the take found
    // it cannot control (FanTake::uncontrollable) gets the line "follow: fan <n> cannot be
    // controlled (<why>), left to the system": it is never tried again, never ends the run, and
    // the hand-back leaves it alone.
    bool takeAll(double level);

    // Takes back every fan that the SMC has let go of (after sleep, say), and tries again every
    // fan that is not held but for those left to the system, each with its target for `level`;
    // prints "follow: fan <n> taken back into manual mode" for each one taken. Absent while the
    // run can go on; otherwise why not, with the fan in `fan`.
    std::optional<FansLost> keepManual(double level, std::int64_t& fan);

    // Writes the target of every held fan whose RPM `level` changes. One that the SMC refuses is
    // tried again at the next call; meanwhile the fan keeps the target this run wrote before.
    void writeChangedTargets(double level);

    // Gives every fan of the selection back to the system as the hand-back at the run's end does,
    // by the fan count and the keys the run found, whole even when a stop signal comes in the
    // middle. True when every fan was given back (HandBack::complete): the run holds none from
    // then on. False otherwise: the fans confirmed back are taken again by the next keepManual,
    // and the others keep the target the run wrote; the caller tries again later. The connection
    // is interruptible again afterwards, as a run of follow holds it.
    bool giveBack();

    // The fan count and every fan this run has taken, for the hand-back at its end.
    TakenFans taken() const;

    // Every fan of the selection, by the fan count known to the run (none while it is not known),
    // in index order: the target the run holds it at, and its actual speed read now, one read per
    // fan. The actual-speed key ("F<n>Ac", else "F<n>ac") is looked up, and its information
    // asked, the first time only; a fan without one has no actual speed.
    std::vector<FollowedFanSpeeds> speeds();

  private:
    struct Fan {
        std::int64_t index = 0;
        // Its keys, once it was taken.
        std::optional<ControlledFan> control;
        bool held = false;
        // While it is not held: since when, on the platform's clock.
        std::uint64_t lostSinceUs = 0;
        // When the system let go of it and it was taken back, within the last ten minutes.
        std::deque<std::uint64_t> takenBackUs;
        // It cannot be controlled: it is left to the system for the rest of the run.
        bool leftToSystem = false;
    };

    // A fan's actual-speed key and its information, once looked up.
    struct SpeedKey {
        std::int64_t index = 0;
        std::string key; // empty: the SMC has none
        SMC::KeyInfo info;
    };

    // Takes a fan that is not held, through the keys it was taken with before if any.
    bool take(Fan& fan, double level);

    SMC& smc_;
    FanWriteStrategy strategy_;
    FanSelection selection_;
    // Read once, at the start or by the first take that could: the fans do not change during a
    // run.
    std::optional<std::uint8_t> count_;
    std::vector<Fan> fans_;
    // Takes stopped by a signal, for the hand-back at the end.
    std::vector<ControlledFan> unfinished_;
    // The fans the run cannot control, in the order it found them.
    std::vector<UncontrollableFan> leftToSystem_;
    // A take of the run tried the unlock.
    bool unlockWritten_ = false;
    FollowObserver* observer_;
    // Looked up by the first call to speeds() that knows the fan count.
    std::optional<std::vector<SpeedKey>> speedKeys_;
};

} // namespace aeridon
