// The `doctor` command's output: what Aeridon finds on this Mac, in plain words, for a person to
// read (and to attach to a report), short enough for one screen on a two-fan Mac.
#pragma once

#include "cli/strategy.h"
#include "fans/diagnosis.h"

#include <string>
#include <vector>

namespace aeridon {

// The lines: the model with its strategy and the rule that chose it, whether the tool runs as
// root (`root`), the key count, "Ftst" and "FS! " with their values, each fan's keys, range,
// speed and verdict, the sensors by group with the hottest of each, and last the verdict on the
// whole Mac.
std::vector<std::string> doctorText(const Diagnosis& diagnosis, const StrategyChoice& choice,
                                    bool root);

} // namespace aeridon
