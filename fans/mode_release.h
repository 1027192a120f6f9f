// Taking one fan out of manual mode, confirmed by reading its mode back: the one step that every
// hand-back takes before it may clear a fan's target. A target cleared under a fan that stays in
// manual mode stops the fan, so nothing short of a read-back counts as out.
#pragma once

#include "smc/smc.h"

#include <cstdint>
#include <string_view>

namespace aeridon {

// What the read-back of a fan's mode showed.
enum class ModeRelease {
    out,     // the mode reads anything but manual (the force bit reads clear)
    manual,  // the mode still reads manual: the SMC kept the 1, or refused the 0
    unknown, // the mode could not be read back, or the key not even asked about
};

// Writes 0 into `modeKey` (for "FS! ", clears fan `index`'s bit, every other bit kept) and reads
// it back; tried again with the hand-back's tries (fans/retry.h) until it reads out, whether or
// not the SMC took the write: the system daemon of newer Macs refuses mode writes while it holds
// the fans, and their mode keys then read its own value. `anyWritten` is set when the SMC took a
// write. The last read-back's verdict.
ModeRelease releaseFanMode(SMC& smc, std::int64_t index, std::string_view modeKey,
                           bool& anyWritten);

// The line for a fan that was not confirmed out of manual mode: "SMC: fan <n> is still in manual
// mode" when it reads manual, "SMC: fan <n> may still be in manual mode" when it could not be
// read. Its target is kept either way.
void reportNotReleased(std::int64_t index, ModeRelease release);

} // namespace aeridon
