// follow: the fans kept at a temperature curve's level until the run is stopped, then given back.
#pragma once

#include "cli/command.h"

namespace aeridon {

extern const Command followCommand;

} // namespace aeridon
