// keys and doctor: commands that only read.
#pragma once

#include "cli/command.h"

namespace aeridon {

extern const Command keysCommand;
extern const Command doctorCommand;

} // namespace aeridon
