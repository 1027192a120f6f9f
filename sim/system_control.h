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
// The fans, kept as simple as the machine files need: for each fan 0-9 that has a mode key,
// while the fan's mode byte is 1 its actual-speed key follows its target (the target decoded
// under the target key's type, encoded under the actual-speed key's type); otherwise the
// actual-speed key holds its idle value, the value the machine file gives it. The mode byte is
// byte 0 of the mode key; while the thermal manager holds the fans they run at idle, whatever
// their mode keys read.
// Where a fan has both case variants of a key, the one the tool tries first is the one that
// counts: "md" before "Md", "tg" before "Tg", "Ac" before "ac". A fan without a mode key (the
// Intel Macs before the T2) is under manual control while its bit is set in the force bits
// "FS! ", a 16-bit big-endian mask whose bit n stands for fan n; without those either, it keeps
// its actual speed as it is.
// The firmware knows two codings of a speed, "flt " and "fpe2"; a target it cannot decode, or an
// actual-speed key it cannot encode, leaves the fan at idle. The rule is applied at power-on and
// after every change: an accepted write, a hand-over, a lock, a wake.
//
// A machine with a thermal model has a die that the load warms and the fans cool (see
// ThermalModel). It powers on settled where the idle load and the fans' first speeds hold it,
// so that an idle machine reads flat; the load follows its steps from then on. Before every
// request, and before anything that changes how fast a fan turns, the die is brought up to
// that moment, so the model's steps fall exactly where the load or the cooling changes. Every
// sensor the model drives then reads the die plus its offset, in its key's coding; the other
// keys keep what they hold. A driven sensor's value is the model's, not the machine's state:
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

    // Brings the hand-over, the load and the die up to `nowUs`.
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
    // Brings every fan's actual-speed key in line with its mode and target, and the die's
    // cooling in line with the fans.
    void runFans();
    // Moves the die on to `atUs` under the load and cooling it has had since it was last moved.
    void warmTo(std::uint64_t atUs);
    // Writes the die's temperature into every sensor it drives.
    void showTemperature();

    Machine& machine_;
    std::vector<Fan> fans_;             // every fan 0-9 with an actual-speed key
    std::vector<std::size_t> modeKeys_; // every key named as a fan's mode key
    std::optional<std::size_t> forceBits_;
    std::optional<std::size_t> unlockKey_;
    Phase phase_ = Phase::released;
    std::uint64_t settledAtUs_ = 0;

    // The driven sensors: each one's position in the machine's keys and its offset from the die.
    std::vector<std::pair<std::size_t, double>> sensors_;
    std::vector<LoadStep> load_; // in time order
    std::size_t nextStep_ = 0;   // the first step not yet begun
    double loadW_ = 0;
    double conductanceWPerC_ = 1;
    double dieC_ = 0;
    std::uint64_t dieAtUs_ = 0; // the moment dieC_ holds for
};

} // namespace aeridon::sim
