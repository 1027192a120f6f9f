// The AppleSMC driver's answer to a well-formed parameter block, and the SMC firmware behind it:
// the keys of the machine with their answer policies, the thermal manager that holds the fans of
// newer Macs until manual control is unlocked and the hand-over has settled, and the fans
// themselves.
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
//
// The keys can be counted and listed, as the firmware's key table allows. "#KEY" (type "ui32", 4
// bytes, big-endian) holds the number of keys that the key-by-index request lists. A machine
// file that gives "#KEY" itself gets that key, answered like any other, whatever it claims:
// then the listed keys are exactly the file's. A file that does not give it gets one from the
// firmware, which is not a key of the machine (formatMachine and the state file leave it out)
// but counts itself: it holds the number of keys the file lists plus one, is listed after them,
// answers key information and reads, and refuses writes (result 134), as a count the firmware
// keeps itself.
// The key-by-index request (WireCommand::keyAtIndex) asks for the key at a position from 0: the
// file's keys in file order, then the firmware's "#KEY" if there is one. The reply names the key
// in its key field, result 0. A position at or past the end finds no key (result 132). The list
// is the firmware's table, fixed from power-on: it holds every key of the machine file, whether
// or not the SMC knows the key at that moment (see Presence), so that a listed key may then be
// unknown to key information. Such a request names no key: it is not counted for absentCalls.
// The machine's `index` answer can refuse every such request or make it fail.
#pragma once

#include "sim/machine.h"
#include "sim/thermal_model.h"
#include "sim/wire_block.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace aeridon::sim {

// Values of the reply's `result` byte that the simulated SMC gives.
enum SMCResult : std::uint8_t {
    smcSuccess = 0,
    smcBadCommand = 130,  // an unknown command, or a mode write while the fans are held
    smcKeyNotFound = 132, // the machine has no such key, or none at that index
    smcRefused = 134,     // the key's policy or refuse_writes turned the request down
    smcBadSize = 135,     // a read or write whose dataSize is not the key's size
};

// The key that holds the number of keys.
inline constexpr std::string_view keyCountName = "#KEY";

// What an IOKit call returns: 0 for success, else an IOReturn code.
using ReturnCode = std::int32_t;
// What a struct call that a key's (or the machine's index) `fail` policy breaks returns
// (kIOReturnError).
inline constexpr ReturnCode simCallFailed = static_cast<ReturnCode>(0xE00002BC);

class SimulatedSMC {
  public:
    // Starts with the thermal manager (if any) holding the fans, unless byte 0 of its unlock
    // key is already set: an earlier run's unlock counts as a finished hand-over. `load` is
    // what heats the die from power-on, in steps in any order (of two at one time, the later
    // one counts); a machine without a thermal model has no die, and no use for it.
    explicit SimulatedSMC(Machine machine, std::vector<LoadStep> load = {});

    struct Outcome {
        ReturnCode kr = 0;
        bool accepted = false; // a write answered with result 0: the state may have changed
    };

    // Answers one request at time `nowUs`, filling in `reply` (already cleared).
    Outcome handle(const WireBlock& request, WireBlock& reply, std::uint64_t nowUs);

    const Machine& machine() const { return machine_; }
    // True while the thermal manager holds the fans (before the hand-over has settled).
    bool fansHeld(std::uint64_t nowUs);
    // The machine sleeps and wakes at `atUs`, which no request has passed yet.
    void wake(std::uint64_t atUs);
    // The die's temperature at `nowUs`; absent without a thermal model.
    std::optional<double> dieTemperature(std::uint64_t nowUs);
    // Whether the key at `position` in machine().keys is a sensor that the die drives.
    bool drivesKey(std::size_t position) const;

  private:
    enum class Phase { held, settling, released };

    // True while byte 0 of the thermal manager's unlock key is set.
    bool unlocked() const;
    // Whether the SMC knows `key` at this moment (see Presence).
    bool isPresent(const SimKey& key) const;
    // The key with this code if the SMC knows it now, else null.
    SimKey* presentKey(std::uint32_t code);
    // Answers a key-by-index request.
    Outcome answerIndex(const WireBlock& request, WireBlock& reply) const;
    // Counts one more request naming the key with this code; true when the machine file makes
    // that request find no such key (SimKey::absentCalls).
    bool countRequest(std::uint32_t code);
    // The fan key with the first of the two suffixes that the SMC knows now, else null.
    SimKey* fanKey(int fan, std::string_view first, std::string_view second);
    // Brings the hand-over, the load and the die up to `nowUs`.
    void advance(std::uint64_t nowUs);
    void clearModeKeys();
    // Brings every fan's actual-speed key in line with its mode and target, and the die's
    // cooling in line with the fans.
    void runFans();
    // Moves the die on to `atUs` under the load and cooling it has had since it was last moved.
    void warmTo(std::uint64_t atUs);
    // Writes the die's temperature into every sensor it drives.
    void showTemperature();
    // The outcome of a request that a `fail` or `refuse` policy turns down; absent otherwise.
    static std::optional<Outcome> turnDown(Answer answer, WireBlock& reply);
    // True when fan `fan`'s bit is set in the force bits.
    bool forced(int fan);
    // True when the fan of `modeKey` is under manual control: byte 0 is 1 and no thermal manager
    // holds the fans.
    bool readsManual(const SimKey& modeKey) const;
    void answerRead(const SimKey& key, WireBlock& reply) const;
    Outcome answerWrite(SimKey& key, const WireBlock& request, WireBlock& reply,
                        std::uint64_t nowUs);

    Machine machine_;
    // Where each key's code lies in machine_.keys: a machine may have thousands of keys, and
    // every request looks one up.
    std::unordered_map<std::uint32_t, std::size_t> positions_;
    // The firmware's own "#KEY", when the machine file does not give one.
    std::optional<SimKey> keyCount_;
    // How many requests have named each key so far, in the order of machine_.keys.
    std::vector<std::uint64_t> requestCounts_;
    Phase phase_ = Phase::released;
    std::uint64_t settledAtUs_ = 0;

    // The driven sensors: each one's position in machine_.keys and its offset from the die.
    std::vector<std::pair<std::size_t, double>> sensors_;
    std::vector<LoadStep> load_; // in time order
    std::size_t nextStep_ = 0;   // the first step not yet begun
    double loadW_ = 0;
    double conductanceWPerC_ = 1;
    double dieC_ = 0;
    std::uint64_t dieAtUs_ = 0; // the moment dieC_ holds for
};

} // namespace aeridon::sim
