/*
 * Clears one fan's manual mode and judges the result by what the SMC reads back, not by whether it
 * took the write. The key information is fetched once, then sizes the zeros and serves every
 * read-back. The last verdict is returned, and a caller can pass it on for the error line.
 */
#include "fans/mode_release.h"

#include "fans/fan_keys.h"
#include "fans/force_bits.h"
#include "fans/retry.h"
#include "platform/output.h"

#include <optional>
#include <string>

namespace aeridon {
namespace {

// The mode as a read-back shows it, through the key information asked once.
ModeRelease readBack(SMC& smc, std::int64_t index, std::string_view modeKey,
                     const SMC::KeyInfo& info) {
    const std::optional<ByteBuffer> value = smc.readKey(modeKey, info);
    if (!value || value->empty()) {
        return ModeRelease::unknown;
    }
    // One mask covers several fans, so this fan's own bit decides: it reads out even while
    // another's is set.
    if (modeKey == forceBitsKey) {
        const std::optional<std::uint16_t> mask = forceBitsOf(value->bytes());
        if (!mask) {
            return ModeRelease::unknown;
        }
        return isForced(*mask, index) ? ModeRelease::manual : ModeRelease::out;
    }
    return (*value)[0] == manualMode ? ModeRelease::manual : ModeRelease::out;
}

} // namespace

ModeRelease releaseFanMode(SMC& smc, std::int64_t index, std::string_view modeKey,
                           bool& anyWritten) {
    const std::optional<SMC::KeyInfo> info = retried([&] { return smc.keyInfo(modeKey); });
    // Without a size no zeros can be built: nothing is written and `anyWritten` keeps its value.
    if (!info || info->dataSize == 0) {
        return ModeRelease::unknown;
    }
    const ByteBuffer zeros = ByteBuffer::zeros(info->dataSize);
    ModeRelease last = ModeRelease::unknown;
    // At most four tries. A refused write followed by a mode of 0 ends them; an accepted one that
    // still reads 1 does not.
    retried([&] {
        const bool written = modeKey == forceBitsKey ? releaseForcedFan(smc, index)
                                                     : smc.writeKey(modeKey, zeros.bytes());
        // Accumulates, so a refused try cannot erase an earlier accepted write, even another
        // fan's.
        anyWritten = anyWritten || written;
        last = readBack(smc, index, modeKey, *info);
        return last == ModeRelease::out;
    });
    return last;
}

void reportNotReleased(std::int64_t index, ModeRelease release) {
    platform::printError({"SMC: fan ", std::to_string(index),
                          release == ModeRelease::manual ? " is still in manual mode"
                                                         : " may still be in manual mode"});
}

} // namespace aeridon
