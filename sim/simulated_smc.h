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
// older Intel Macs, whose manual mode goes through force bits) keeps its actual speed as it is.
// The firmware knows two codings of a speed, "flt " and "fpe2"; a target it cannot decode, or an
// actual-speed key it cannot encode, leaves the fan at idle. The rule is applied at power-on and
// after every change: an accepted write, a hand-over, a lock.
#pragma once

#include "sim/machine.h"
#include "sim/wire_block.h"

#include <cstdint>

namespace aeridon::sim {

// Values of the reply's `result` byte that the simulated SMC gives.
enum SMCResult : std::uint8_t {
    smcSuccess = 0,
    smcBadCommand = 130,  // an unknown command, or a mode write while the fans are held
    smcKeyNotFound = 132, // the machine has no such key
    smcRefused = 134,     // the key's policy or refuse_writes turned the request down
    smcBadSize = 135,     // a read or write whose dataSize is not the key's size
};

// What an IOKit call returns: 0 for success, else an IOReturn code.
using ReturnCode = std::int32_t;
// What a struct call that a key's `fail` policy breaks returns (kIOReturnError).
inline constexpr ReturnCode simCallFailed = static_cast<ReturnCode>(0xE00002BC);

class SimulatedSMC {
  public:
    // Starts with the thermal manager (if any) holding the fans, unless byte 0 of its unlock
    // key is already set: an earlier run's unlock counts as a finished hand-over.
    explicit SimulatedSMC(Machine machine);

    struct Outcome {
        ReturnCode kr = 0;
        bool accepted = false; // a write answered with result 0: the state may have changed
    };

    // Answers one request at time `nowUs`, filling in `reply` (already cleared).
    Outcome handle(const WireBlock& request, WireBlock& reply, std::uint64_t nowUs);

    const Machine& machine() const { return machine_; }
    // True while the thermal manager holds the fans (before the hand-over has settled).
    bool fansHeld(std::uint64_t nowUs);

  private:
    enum class Phase { held, settling, released };

    // True while byte 0 of the thermal manager's unlock key is set.
    bool unlocked() const;
    // Whether the SMC knows `key` at this moment (see Presence).
    bool isPresent(const SimKey& key) const;
    // The key with this code if the SMC knows it now, else null.
    SimKey* presentKey(std::uint32_t code);
    // The fan key with the first of the two suffixes that the SMC knows now, else null.
    SimKey* fanKey(int fan, std::string_view first, std::string_view second);
    void advance(std::uint64_t nowUs);
    void clearModeKeys();
    // Brings every fan's actual-speed key in line with its mode and target.
    void runFans();
    // True when the fan of `modeKey` is under manual control: byte 0 is 1 and no thermal manager
    // holds the fans.
    bool readsManual(const SimKey& modeKey) const;
    void answerRead(const SimKey& key, WireBlock& reply) const;
    Outcome answerWrite(SimKey& key, const WireBlock& request, WireBlock& reply,
                        std::uint64_t nowUs);

    Machine machine_;
    Phase phase_ = Phase::released;
    std::uint64_t settledAtUs_ = 0;
};

} // namespace aeridon::sim
