// Choosing how fans are taken into manual mode, from the Mac's model identifier.
#pragma once

#include "fans/fan_write_strategy.h"

#include <string>
#include <string_view>

namespace aeridon {

// The "hw.model" text up to its first NUL, such as "Mac14,2"; "unknown" when it cannot be read.
std::string readModel();

// The strategy for model text `model`, compared without regard to case. The Macs from Mac14
// and Mac15 whose fans a system daemon holds need the "Ftst" unlock; all others are direct.
FanWriteStrategy classifyModel(std::string_view model);

// classifyModel of readModel().
FanWriteStrategy chooseFanWriteStrategy();

} // namespace aeridon
