// The AppleSMC driver's answer to a well-formed parameter block, and the SMC behind it: the keys
// of the machine with their answer policies, which it looks up, reads and writes. What the
// system does on its own (the thermal manager, the fans, the die, sleep and wake) is
// SystemControl's: the SMC tells it what was written, and asks it which keys it knows, how the
// fans' keys read and whether a write may reach them.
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
#include "sim/system_control.h"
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
    smcBadCommand = 130,         // an unknown command, or a mode write while the fans are held
    smcKeyNotFound = 132,        // the machine has no such key, or none at that index
    smcRefused = defaultRefusal, // the key's policy or refuse_writes turned the request down
    smcBadSize = 135,            // a read or write whose dataSize is not the key's size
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
    // The system holds on to the machine's keys.
    SimulatedSMC(const SimulatedSMC&) = delete;
    SimulatedSMC& operator=(const SimulatedSMC&) = delete;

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
    void wake(std::uint64_t atUs) { system_.wake(atUs); }
    // The die's temperature at `nowUs`; absent without a thermal model.
    std::optional<double> dieTemperature(std::uint64_t nowUs);
    // Each fan's actual speed at `nowUs` (see SystemControl::fanSpeeds).
    std::vector<double> fanSpeeds(std::uint64_t nowUs);
    // Whether the key at `position` in machine().keys is a sensor that the die drives.
    bool drivesKey(std::size_t position) const { return system_.drivesKey(position); }
    // True once after the system changed the machine's state on its own since the last call (a
    // fan taken back from manual mode): the state file should keep it, as it keeps a write.
    bool takeStateChange() { return system_.takeStateChange(); }

  private:
    // The key with this code if the SMC knows it now, else null.
    SimKey* presentKey(std::uint32_t code);
    // Answers a key-by-index request.
    Outcome answerIndex(const WireBlock& request, WireBlock& reply) const;
    // Counts one more request naming the key with this code; what the machine file makes of that
    // request: no such key (SimKey::absentCalls), a refusal or a failed call (refusedCalls,
    // failedCalls), or nothing (Answer::ok).
    enum class Glitch { none, absent, refused, failed };
    Glitch countRequest(std::uint32_t code);
    // The outcome of a request that a `fail` or `refuse` policy turns down, a refusal with the
    // result `refusal`; absent otherwise.
    static std::optional<Outcome> turnDown(Answer answer, std::uint8_t refusal, WireBlock& reply);
    void answerRead(const SimKey& key, WireBlock& reply) const;
    Outcome answerWrite(SimKey& key, const WireBlock& request, WireBlock& reply,
                        std::uint64_t nowUs);

    Machine machine_;
    // What the system does on its own with machine_'s keys.
    SystemControl system_;
    // Where each key's code lies in machine_.keys: a machine may have thousands of keys, and
    // every request looks one up.
    std::unordered_map<std::uint32_t, std::size_t> positions_;
    // The firmware's own "#KEY", when the machine file does not give one.
    std::optional<SimKey> keyCount_;
    // How many requests have named each key so far, in the order of machine_.keys.
    std::vector<std::uint64_t> requestCounts_;
};

} // namespace aeridon::sim
