// The system's own behaviour on a simulated Mac: what its firmware and its system daemon do
// without a request asking for it. SimulatedSMC answers the requests; it tells this class what
// was written, and asks it which keys the SMC knows, how the fans' keys read and whether a write
// may reach them.
//
// The thermal manager: the system daemon of newer Macs holds the fans until manual control is
// unlocked (byte 0 of its unlock key turned from 0 to 1) and the hand-over has settled. While it
// holds them, mode keys read its system mode, mode writes are refused and target writes are
// taken but change nothing. Writing 0 to the unlock key locks again at once. Some firmware shows
// other variants of fan keys once manual control is unlocked (see Presence): which keys the SMC
// knows follows byte 0 of the unlock key.
//
// The fans, kept as simple as the machine files need. A fan 0-9 with an actual-speed key is
// under manual control while byte 0 of its mode key is 1 and no thermal manager holds the
// fans; a fan without a mode key (the Intel Macs before the T2) while its bit is set in the
// force bits "FS! ", a 16-bit big-endian mask whose bit n stands for fan n; a fan with neither
// keeps its actual speed as it is. Where a fan has both case variants of a key, the one the tool
// tries first is the one that counts: "md" before "Md", "tg" before "Tg", "Ac" before "ac", "Mn"
// before "mn", "Mx" before "mx".
// Each fan has a goal. Under manual control it is the target (decoded under the target key's
// type). Otherwise, and for a target the firmware cannot decode, the system chooses it: on a
// machine with an automatic section, from the die's temperature (AutomaticControl: the idle
// speed below start_c, from the fan's minimum to its maximum, read from its own keys, linearly
// up to full_c, the maximum from there); without one, or for a fan whose minimum or maximum
// cannot be read, the goal is the idle value the machine file gives its actual-speed key. The
// actual speed goes to its goal at once, or, with a slew, moves toward the goal it has at that
// many RPM per second, until the next moment the fans are brought up to date gives it another. The
// firmware knows two codings of a speed, "flt " and "fpe2"; an actual-speed key it cannot encode
// holds the file's idle value. With a reclaim time the system takes a fan back that long after it
// entered manual mode (after it last turned from not being under manual control to being under it):
// byte 0 of its mode key goes to 0, or its force bit is cleared. Writing 1 again to a fan already
// in manual mode does not put its reclaim off.
//
// A machine with a thermal model has a die that the load warms and the fans cool (see
// ThermalModel). It powers on settled where the idle load and the fans' first speeds hold it
// (manual fans at their targets, the others at their idle speed), so that an idle machine reads
// flat; the load follows its steps from then on. The die moves by the exact solution between
// the moments when the load or the cooling may change: a load step, a hand-over, a lock, a wake,
// a reclaim, an accepted write, and, while the system chooses a fan's speed from the die or a
// fan is slewing, every whole second of the clock. At each of these the fans' speeds are brought
// up to date, and held until the next: while the fans' speed depends on the die and the die's
// cooling on the fans, the two are stepped together at most a second apart, each step exact at
// its own cooling. A request that changes nothing (a read) changes none of these moments, so the
// die and the fans do not depend on how often the tool reads them. Every sensor the model drives
// reads the die at the moment of the request plus its offset, in its key's coding; the other keys
// keep what they hold. A driven sensor's value is the model's, not the machine's state:
// drivesKey() tells which keys a state file leaves alone for that reason.
//
// A sleep and wake hands the fans back to the firmware: every mode key and the force bits
// return to 0, and a thermal manager's unlock key too, the manager holding the fans again until
// a new unlock has settled. Targets keep their values.
#pragma once

#include "sim/machine.h"
#include "sim/thermal_model.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace aeridon::sim {

class SystemControl {
  public:
    // Runs the system of `machine`, whose keys it reads and changes; the machine must outlive
    // it and keep its keys where they are. Starts with the thermal manager (if any) holding the
    // fans, unless byte 0 of its unlock key is already set: an earlier run's unlock counts as a
    // finished hand-over. `load` is what heats the die from power-on, in steps in any order (of
    // two at one time, the later one counts); a machine without a thermal model has no die, and
    // no use for it.
    SystemControl(Machine& machine, std::vector<LoadStep> load);
    SystemControl(const SystemControl&) = delete;
    SystemControl& operator=(const SystemControl&) = delete;

    // Brings the hand-over, the load, the reclaims, the fans and the die up to `nowUs`, and
    // shows the die in its sensors.
    void advance(std::uint64_t nowUs);

    // Whether the SMC knows `key` at this moment (see Presence).
    bool knows(const SimKey& key) const;
    // True while the thermal manager holds the fans (before the hand-over has settled).
    bool fansHeld() const { return phase_ != Phase::released; }

    // What the system does with a write that the key's own policies let through.
    enum class WriteAnswer {
        take,    // the key takes the value
        refuse,  // result 130: a mode write while the fans are held
        swallow, // result 0, nothing changes: a target write while the fans are held
    };
    WriteAnswer answerWrite(const SimKey& key) const;
    // The value a read of `key` shows: its own, but for a mode key while the fans are held.
    std::array<std::uint8_t, keyValueCapacity> shownValue(const SimKey& key) const;
    // Takes note of a write that `key` took at `nowUs`, advanced to already; `before` is what
    // its byte 0 held until then.
    void written(const SimKey& key, std::uint8_t before, std::uint64_t nowUs);

    // The machine sleeps and wakes at `atUs`, which no request has passed yet.
    void wake(std::uint64_t atUs);
    // The die's temperature as last advanced; absent without a thermal model.
    std::optional<double> dieTemperature() const;
    // Each fan's actual speed as last advanced, the one the die's cooling counts (0 for a fan
    // whose actual-speed key the SMC does not know now or that cannot say a speed), for every
    // fan 0-9 with an actual-speed key, in the order of their digits.
    std::vector<double> fanSpeeds() const;
    // True once after the system changed the machine's state on its own (a reclaim) since the
    // last call: the state file should keep it, as it keeps a write.
    bool takeStateChange();
    // Whether the key at `position` in the machine's keys is a sensor that the die drives.
    bool drivesKey(std::size_t position) const;

  private:
    enum class Phase { held, settling, released };

    // Where a fan's keys lie in the machine's keys, each with its two case variants in the
    // order that counts.
    using Variants = std::array<std::optional<std::size_t>, 2>;
    struct Fan {
        int index = 0;
        Variants mode{};
        Variants actual{};
        Variants target{};
        Variants minimum{};
        Variants maximum{};
        // The speed the system holds the fan at, which its actual-speed key shows as near as
        // its coding allows; absent when the key cannot say one.
        std::optional<double> rpm{};
        // The speed the fan is heading for since it was last brought up to date; absent: the
        // file's idle value.
        std::optional<double> goal{};
        // When the fan last entered manual mode; absent while it is not under manual control.
        std::optional<std::uint64_t> manualSinceUs{};
        // The speed the die's cooling counts for the fan since it was last brought up to date.
        double countedRpm = 0;
    };

    // The first of `variants` that the SMC knows now, else null.
    SimKey* known(const Variants& variants) const;
    // True while byte 0 of the thermal manager's unlock key is set.
    bool unlocked() const;
    void clearModeKeys();
    // True when fan `fan`'s bit is set in the force bits.
    bool forced(int fan) const;
    // True when the fan of `modeKey` is under manual control: byte 0 is 1 and no thermal manager
    // holds the fans.
    bool readsManual(const SimKey& modeKey) const;
    // The speed the system chooses for `fan` at a die of `dieC`; absent without an automatic
    // section, or when the fan's minimum or maximum cannot be read.
    std::optional<double> automaticSpeed(const Fan& fan, double dieC) const;
    // The next moment, after the last one handled, at which something may change how the die
    // warms or the fans turn; UINT64_MAX for none.
    std::uint64_t nextChangeUs() const;
    // Takes back every fan whose reclaim time is `atUs`.
    void reclaimDue(std::uint64_t atUs);
    // Brings every fan's actual speed up to `atUs`, toward the goal its mode, its target and
    // the die give it, and the die's cooling in line with the fans. At power-on every fan goes
    // to its goal at once, the system's at the cool die's speed.
    void runFans(std::uint64_t atUs, bool powerOn = false);
    // Moves the die on to `atUs` under the load and cooling it has had since it was last moved.
    void warmTo(std::uint64_t atUs);
    // Writes the die's temperature at `nowUs` into every sensor it drives.
    void showTemperature(std::uint64_t nowUs);

    Machine& machine_;
    // The machine's automatic section, if it has one and a die to follow; else null.
    const AutomaticControl* automatic_ = nullptr;
    std::vector<Fan> fans_;             // every fan 0-9 with an actual-speed key
    std::vector<std::size_t> modeKeys_; // every key named as a fan's mode key
    std::optional<std::size_t> forceBits_;
    std::optional<std::size_t> unlockKey_;
    Phase phase_ = Phase::released;
    std::uint64_t settledAtUs_ = 0;
    std::uint64_t fansAtUs_ = 0; // when the fans' speeds were last brought up to date
    // Whether the fans' speeds must be brought up to date every second: the system chooses a
    // fan's speed from the die, or a fan is still slewing.
    bool stepping_ = false;
    bool stateChanged_ = false;

    // The driven sensors: each one's position in the machine's keys and its offset from the die.
    std::vector<std::pair<std::size_t, double>> sensors_;
    std::vector<LoadStep> load_; // in time order
    std::size_t nextStep_ = 0;   // the first step not yet begun
    double loadW_ = 0;
    double conductanceWPerC_ = 1;
    double dieC_ = 0;
    std::uint64_t dieAtUs_ = 0; // the moment dieC_ holds for
    double shownDieC_ = 0;      // the die at the moment last advanced to
};

} // namespace aeridon::sim
