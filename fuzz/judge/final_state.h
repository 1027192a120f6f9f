// The final-state rule: what the run did to each fan, as the judge records it from the trace
// (final_state.cpp).
#pragma once

#include <cstdint>
#include <optional>

namespace aeridon::fuzz::judge {

// What the run did to one fan, for the judgement of the final state.
struct FanHistory {
    // set-percent (before any hand-back) had a write to the fan's target key accepted.
    bool targetSet = false;
    // Byte 0 of the last write to one of the fan's mode keys that the SMC accepted.
    std::optional<std::uint8_t> lastModeWrite;
    // The fan's bit in the last write of the force bits that the SMC accepted and that turned
    // the bit over (a write that keeps the bit as it was keeps it for another fan's sake).
    std::optional<bool> lastForceWrite;
};

} // namespace aeridon::fuzz::judge
