// The AppleSMC driver's answer to a well-formed parameter block, and the SMC firmware behind it:
// the keys of the machine with their answer policies, and the thermal manager that holds the
// fans of newer Macs until manual control is unlocked and the hand-over has settled.
#pragma once

#include "sim/machine.h"
#include "smc/param_struct.h"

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

// The kern_return_t of a struct call that a key's `fail` policy breaks.
inline constexpr kern_return_t simCallFailed = static_cast<kern_return_t>(0xE00002BC);

class SimulatedSMC {
  public:
    // Starts with the thermal manager (if any) holding the fans, unless byte 0 of its unlock
    // key is already set: an earlier run's unlock counts as a finished hand-over.
    explicit SimulatedSMC(Machine machine);

    struct Outcome {
        kern_return_t kr = 0;
        bool accepted = false; // a write answered with result 0: the state may have changed
    };

    // Answers one request at time `nowUs`, filling in `reply` (already cleared).
    Outcome handle(const SMCParamStruct& request, SMCParamStruct& reply, std::uint64_t nowUs);

    const Machine& machine() const { return machine_; }
    // True while the thermal manager holds the fans (before the hand-over has settled).
    bool fansHeld(std::uint64_t nowUs);

  private:
    enum class Phase { held, settling, released };

    void advance(std::uint64_t nowUs);
    void clearModeKeys();
    void answerRead(const SimKey& key, SMCParamStruct& reply) const;
    Outcome answerWrite(SimKey& key, const SMCParamStruct& request, SMCParamStruct& reply,
                        std::uint64_t nowUs);

    Machine machine_;
    Phase phase_ = Phase::released;
    std::uint64_t settledAtUs_ = 0;
};

// Fan keys that the thermal manager governs: "F<digit>md"/"F<digit>Md" and "F<digit>tg"/
// "F<digit>Tg".
bool isModeKey(std::string_view name);
bool isTargetKey(std::string_view name);

} // namespace aeridon::sim
