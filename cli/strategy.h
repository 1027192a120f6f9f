// Choosing how fans are taken into manual mode, from the Mac's model identifier.
#pragma once

#include "fans/fan_write_strategy.h"

#include <optional>
#include <string>
#include <string_view>

namespace aeridon {

// The "hw.model" text up to its first NUL, such as "Mac14,2"; absent when it cannot be read.
std::optional<std::string> lookUpModel();

// The model as the commands show it: `model`, or "unknown" when it could not be read.
std::string modelOrUnknown(const std::optional<std::string>& model);

// modelOrUnknown(lookUpModel()).
std::string readModel();

// The strategy a model gets, and the rule that gave it, in words for a person: the models the
// rule covers, such as "Mac16 models".
struct StrategyChoice {
    FanWriteStrategy strategy = FanWriteStrategy::direct;
    std::string_view rule;
};

// The strategy for model text `model`, compared without regard to case, by the first rule that
// matches. The Macs from Mac14 and Mac15 whose fans a system daemon holds need the "Ftst" unlock;
// all others are direct.
StrategyChoice chooseStrategy(std::string_view model);

// chooseStrategy's strategy.
FanWriteStrategy classifyModel(std::string_view model);

// classifyModel of readModel().
FanWriteStrategy chooseFanWriteStrategy();

} // namespace aeridon
