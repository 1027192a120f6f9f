// auto: every fan, or the chosen ones, back to the system's automatic control.
#pragma once

#include "cli/command.h"

namespace aeridon {

extern const Command autoCommand;

} // namespace aeridon
