// Which fans a command acts on: every fan the SMC counts, or the ones the user chose by index.
// The fan count is read once per run, here, and a choice is checked against it before anything
// is written.
#pragma once

#include "smc/smc.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace aeridon {

class FanSelection {
  public:
    // Every fan the count names.
    FanSelection() = default;
    // The fans `indices` names, each once and in index order, whatever order and repeats they
    // were given in. Must not be empty.
    explicit FanSelection(std::vector<std::uint8_t> indices);

    bool everyFan() const { return !chosen_; }
    // Whether fan `index` is one to act on.
    bool includes(std::int64_t index) const;
    // The chosen fans in index order; empty for every fan.
    std::span<const std::uint8_t> chosen() const;
    // The first chosen fan that a Mac with `count` fans does not have; absent when it has every
    // one, and always for every fan.
    std::optional<std::uint8_t> firstMissing(std::uint8_t count) const;

  private:
    std::optional<std::vector<std::uint8_t>> chosen_;
};

// What the fan count says about a selection.
struct FanCount {
    // Byte 0 of "FNum" (readFanCount): 0 on a Mac without fans. Absent when it could not be read.
    std::optional<std::uint8_t> count;
    // The first chosen fan that the count does not have (FanSelection::firstMissing); the run
    // must then write nothing.
    std::optional<std::uint8_t> missing;
};

// Reads the fan count (readFanCount) as a command reads it before it acts, with the hand-back's
// tries, which a stop signal ends (retriedUntilStopped): an SMC that misses "FNum" once must not
// end a run. Checks `selection` against it. Prints nothing.
FanCount countFans(SMC& smc, const FanSelection& selection);

} // namespace aeridon
