// The state file that carries a simulated machine's key values from one run to the next, so
// that consecutive runs act on one machine. It holds each key's value as hex, by key name:
// {"keys": {"F0md": "01", "Ftst": "01"}}. The thermal manager's unlock state is that of its
// unlock key, so it needs no field of its own.
#pragma once

#include "sim/machine.h"

#include <string>
#include <string_view>

namespace aeridon::sim {

// Puts the values saved in `text` into `machine`. False, with `error` set, when the text is not
// a state of this machine.
bool applyState(std::string_view text, Machine& machine, std::string& error);

// The state file text for the machine's current values.
std::string formatState(const Machine& machine);

} // namespace aeridon::sim
