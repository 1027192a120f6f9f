// What a user can do when the SMC cannot be opened on this platform.
#pragma once

#include <optional>
#include <string>

namespace aeridon::platform {

// The line to print after "Cannot open AppleSMC" that says how to make the SMC reachable, or
// absent when there is nothing to say. On a Mac there never is; on the simulated platform it
// names AERIDON_SIM_MACHINE when no machine file was given.
std::optional<std::string> smcSetupHint();

} // namespace aeridon::platform
