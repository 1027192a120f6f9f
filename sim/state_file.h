// The state file that carries a simulated machine's key values from one run to the next, so
// that consecutive runs act on one machine. It holds each key's value as hex, by key name, and
// the machine it was made for:
//
//   {"machine": {"model": "Mac15,10", "keys": "3f0c9a51d2e87b64"},
//    "keys": {"F0md": "01", "Ftst": "01"}}
//
// "machine" holds the model ("hw.model", null when the machine has none) and a fingerprint of
// the machine's key names, types and sizes (machineFingerprint), so that a state is never
// applied to another machine, even one whose keys happen to share names. A state file without
// "machine" was written before states recorded it and is taken as it is: its keys are still
// checked one by one. The thermal manager's unlock state is that of its unlock key, so it needs
// no field of its own.
#pragma once

#include "sim/machine.h"

#include <string>
#include <string_view>

namespace aeridon::sim {

// 16 lowercase hex digits: the 64-bit FNV-1a hash of "<name><type><size>;" for each key, in
// the order of their names, the size in decimal. Values and answer policies are left out: they
// are what a state changes, or what a machine file may be corrected in without making it
// another machine.
std::string machineFingerprint(const Machine& machine);

// Puts the values saved in `text` into `machine`. False, with `error` set, when the text is not
// a state of this machine ("made for another machine" when its "machine" field says so).
bool applyState(std::string_view text, Machine& machine, std::string& error);

// The state file text for the machine's current values.
std::string formatState(const Machine& machine);

} // namespace aeridon::sim
