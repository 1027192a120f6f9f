// Simulated Macs for tests, built directly as the simulator holds them: keys with their values
// and answer policies, whole fans, a thermal manager. Machine-file text is only written where a
// test runs the tool as a process (see sim::formatMachine) or tests the parser itself.
//
//   const sim::Machine machine = MachineBuilder()
//                                    .model("Mac15,10")
//                                    .fanCount(1)
//                                    .fan(0, {.minimum = 1200, .maximum = 5000})
//                                    .on("F0md").write(sim::Answer::ignore)
//                                    .build();
#pragma once

#include "sim/machine.h"
#include "support/bytes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::test {

// How a fan's speeds are coded: "flt " (4-byte little-endian float) or "fpe2" (2-byte 14.2).
enum class Coding { flt, fpe2 };

// One fan's keys, each under the suffix given (an empty suffix leaves that key out), added in
// the order actual, minimum, maximum, mode, target.
struct Fan {
    Coding coding = Coding::flt;
    double minimum = 1000;
    double maximum = 2000;
    double idle = 0; // the actual speed while the fan is not under manual control
    std::string actualSuffix = "Ac";
    std::string minimumSuffix = "Mn";
    std::string maximumSuffix = "Mx";
    std::string modeSuffix = "md"; // a one-byte mode key reading 0
    std::string targetSuffix = "tg";
};

class MachineBuilder {
  public:
    // A machine with no model, an "AppleSMC" service that opens, and no keys.
    MachineBuilder() = default;

    MachineBuilder& model(std::string model);
    // The model cannot be read.
    MachineBuilder& noModel();
    // Whether "hw.model" is handed over with its terminating NUL (the default) or without.
    MachineBuilder& modelNul(bool withNul);
    // These "hw.model" lookups (counted from 1) fail with EIO.
    MachineBuilder& modelFailures(std::vector<std::uint32_t> lookups);
    MachineBuilder& open(sim::OpenBehaviour behaviour);
    // How the SMC answers key-by-index requests, for the whole machine (not the current key).
    MachineBuilder& index(sim::Answer answer);

    // Adds a key holding `value`, whose size is the value's length; later calls such as size()
    // or write() change this key.
    MachineBuilder& key(std::string_view name, std::string_view type, const Bytes& value = {});
    // Makes the settings that follow change the key `name`, added earlier.
    MachineBuilder& on(std::string_view name);
    MachineBuilder& size(std::uint32_t size);
    MachineBuilder& info(sim::Answer answer);
    MachineBuilder& read(sim::Answer answer);
    MachineBuilder& write(sim::Answer answer);
    // Key information, or reads, refused with `result` in place of the default 134.
    MachineBuilder& refuseInfoWith(std::uint8_t result);
    MachineBuilder& refuseReadsWith(std::uint8_t result);
    MachineBuilder& refuseWrites(std::uint32_t count);
    MachineBuilder& present(sim::Presence presence);
    // The dataSize an answered read's reply carries (0: none).
    MachineBuilder& replyDataSize(std::uint32_t size);
    // These requests naming the key (counted from 1, any command) find no such key.
    MachineBuilder& absentCalls(std::vector<std::uint32_t> requests);
    // These requests are refused, or their calls fail: a key that is busy for a while.
    MachineBuilder& refusedCalls(std::vector<std::uint32_t> requests);
    MachineBuilder& failedCalls(std::vector<std::uint32_t> requests);

    // "FNum", one byte: the fan count.
    MachineBuilder& fanCount(std::uint8_t count);
    // "#KEY", four bytes big-endian: the key count the machine claims, in place of the one the
    // firmware keeps itself. Later calls such as read() change this key.
    MachineBuilder& keyCount(std::uint32_t count);
    // "Ftst", one byte reading 0: the switch that unlocks manual control.
    MachineBuilder& unlockSwitch();
    // The keys of fan `index`, as `fan` describes them.
    MachineBuilder& fan(int index, const Fan& fan = {});
    // A system daemon that holds the fans (mode byte `systemMode`) until "Ftst" is set and
    // `settleMs` have passed.
    MachineBuilder& thermalManager(std::uint32_t settleMs, std::uint8_t systemMode = 3);
    // A die that heats and cools as `model` says, driving the sensors it names (keys added
    // before or after this call).
    MachineBuilder& thermal(sim::ThermalModel model);
    // The system's own control of the fans, which follows the die of thermal().
    MachineBuilder& automatic(sim::AutomaticControl control);

    sim::Machine build() const { return machine_; }

  private:
    sim::SimKey& current();

    sim::Machine machine_;
    std::string current_;
};

// "F", the fan's index in decimal, then `suffix`: fanKey(0, "md") is "F0md".
std::string fanKey(int fan, std::string_view suffix);

// The bytes of `rpm` under `coding`.
Bytes speedBytes(Coding coding, double rpm);

} // namespace aeridon::test
