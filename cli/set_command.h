// set-percent and set-rpm: every fan, or the chosen ones, into manual mode at a target.
#pragma once

#include "cli/command.h"

namespace aeridon {

extern const Command setPercentCommand;
extern const Command setRpmCommand;

} // namespace aeridon
