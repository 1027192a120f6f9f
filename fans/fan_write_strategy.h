// How a fan is taken into manual mode on this machine; chosen once per run from the model.
#pragma once

namespace aeridon {

enum class FanWriteStrategy {
    direct = 0,     // write the fan's mode key; "Ftst" is never touched
    ftstUnlock = 1, // unlock through "Ftst" first; "auto" writes it back to 0 at the end
};

} // namespace aeridon
