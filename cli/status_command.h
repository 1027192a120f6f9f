// status: the fans and the temperature sensors, once or again and again until stopped.
#pragma once

#include "cli/command.h"

namespace aeridon {

extern const Command statusCommand;

} // namespace aeridon
