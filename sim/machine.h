// A simulated Mac as a machine file describes it: its model, how its registry answers, the SMC
// keys with their values and answer policies, an optional thermal manager that holds the fans
// until it hands them over, an optional thermal model that drives its temperature sensors, and
// the system's own control of the fans.
#pragma once

#include "sim/thermal_model.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::sim {

// How the registry and IOServiceOpen answer the SMC connection.
enum class OpenBehaviour {
    ok,          // one "AppleSMC" service that opens
    noService,   // the lookup succeeds with an empty iterator
    lookupFails, // IOServiceGetMatchingServices returns non-zero
    refused,     // IOServiceOpen returns non-zero
};

// How the SMC answers one kind of request (key information, read or write) for a key.
enum class Answer {
    ok,
    refuse, // the call returns 0, the reply's result is the key's refusal (134 unless given)
    fail,   // the call itself returns non-zero
    ignore, // writes only: accepted with result 0, the value stays unchanged
};

// The result of a refused request unless the machine file gives another, as it does for a key
// read from a real Mac whose SMC turned a request down with its own result.
inline constexpr std::uint8_t defaultRefusal = 134;

// When the SMC knows a key. Some firmware shows other fan keys once manual control is
// unlocked; at other times such a key is unknown to every request.
enum class Presence {
    always,
    locked,   // only while byte 0 of the thermal manager's unlock key is 0
    unlocked, // only while it is not 0
};

// Bytes of value a key holds; as much as one parameter block carries.
inline constexpr std::size_t keyValueCapacity = 32;

struct SimKey {
    std::string name; // four characters
    std::string type; // four characters; empty for a key whose key information is turned down
    // The stored value, zero beyond what the machine file gives.
    std::array<std::uint8_t, keyValueCapacity> value{};
    // The value as the machine file gives it, kept when a state file replaces `value`: the
    // firmware falls back to it (an actual-speed key holds its idle speed there).
    std::array<std::uint8_t, keyValueCapacity> fileValue{};
    std::uint32_t size = 0; // what key information reports
    Answer info = Answer::ok;
    Answer read = Answer::ok;
    Answer write = Answer::ok;
    // The result that a refused key-information request and a refused read give.
    std::uint8_t infoRefusal = defaultRefusal;
    std::uint8_t readRefusal = defaultRefusal;
    std::uint32_t refuseWrites = 0; // the first N writes are refused whatever `write` says
    Presence present = Presence::always;
    // The dataSize that an answered read's reply carries; 0 leaves it 0, as the driver does.
    // Firmware that fills it in must not change how much of the value the tool takes.
    std::uint32_t replyDataSize = 0;
    // The requests naming this key (counted from 1, whatever their command) that are answered
    // as for an unknown key: a key that vanishes between its lookup and its use.
    std::vector<std::uint32_t> absentCalls{};
    // Requests counted the same way that are refused (with the key's refusal for their command),
    // or whose call itself fails: an SMC that is busy for a while.
    std::vector<std::uint32_t> refusedCalls{};
    std::vector<std::uint32_t> failedCalls{};
};

// The bytes of its value that a key holds and a parameter block carries.
inline std::size_t carriedBytes(const SimKey& key) {
    return key.size < keyValueCapacity ? key.size : keyValueCapacity;
}

// The system daemon of newer Macs that holds the fans until manual control is unlocked.
struct ThermalManager {
    std::string unlockKey = "Ftst";
    std::uint32_t settleMs = 0;  // how long the hand-over takes after the unlock
    std::uint8_t systemMode = 0; // byte 0 that mode keys read while the daemon holds the fans
};

// How the system drives a fan's actual speed while the fan is not under manual control, on a
// machine with a thermal model: after the die's temperature, from idle through the fan's own
// minimum to its maximum.
struct AutomaticControl {
    // The speed below startC, in RPM: 0 for fans that stop. Absent: each fan's own minimum.
    std::optional<double> idleRpm{};
    // From here the fans run from their minimum, linearly up to their maximum at fullC.
    double startC = 0;
    double fullC = 1;
    // How fast an actual speed moves toward its goal, in RPM per second, under manual control
    // too. Absent: at once.
    std::optional<double> slewRpmPerS{};
    // How long after a fan entered manual mode the system takes it back. Absent: never.
    std::optional<std::uint32_t> reclaimMs{};
};

struct Machine {
    std::optional<std::string> model; // "hw.model"; absent when it cannot be read
    // Whether sysctl hands the model over with its terminating NUL (counted in the length and
    // copied). Without it the buffer holds the model's characters only.
    bool modelNul = true;
    // The "hw.model" lookups (counted from 1) that fail with EIO, the buffer and length left
    // alone: a model that can be sized but not read.
    std::vector<std::uint32_t> modelFailures{};
    OpenBehaviour open = OpenBehaviour::ok;
    std::vector<SimKey> keys;
    std::optional<ThermalManager> thermalManager;
    // The die and the sensors it drives; without one every sensor keeps the value it holds.
    std::optional<ThermalModel> thermal;
    // The system's own control of the fans; only with a thermal model. Without it a fan out of
    // manual control holds the idle value the machine file gives its actual-speed key.
    std::optional<AutomaticControl> automatic;
    // Writing to the SMC needs root, as on a real Mac: a write request from any other effective
    // user fails with kIOReturnNotPrivileged.
    bool writesNeedRoot = false;
    // How the SMC answers key-by-index requests: `ok` names the key at that position, `refuse`
    // answers every one with result 134, `fail` makes every such call fail. Machines whose
    // enumeration is broken this way still answer every key by name.
    Answer index = Answer::ok;

    SimKey* findKey(std::string_view name);
    const SimKey* findKey(std::string_view name) const;
};

// Parses a machine file. Absent on any error, with `error` saying what is wrong (for example
// "keys[2].type: must be exactly four characters").
std::optional<Machine> parseMachine(std::string_view json, std::string& error);

// The machine file of `machine`, with the values it started from (each key's `fileValue`).
// parseMachine reads it back as the same machine; fields at their defaults are left out.
std::string formatMachine(const Machine& machine);

} // namespace aeridon::sim
