// Who the tool runs as. On a Mac the SMC refuses writes from anyone but root.
#pragma once

namespace aeridon::platform {

// True when the effective user is root (on the simulated platform: the simulated user).
bool runsAsRoot();

} // namespace aeridon::platform
